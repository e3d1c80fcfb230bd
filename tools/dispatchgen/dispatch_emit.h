// The page dispatchers as C++: 129 functions of the one type PZPageDispatcher (pages
// 00-7F and FF), each a switch over the address with one case group per distinct
// outcome, and the table of exec/page_dispatch.h.
#pragma once

#include <string>
#include <vector>

#include "keys.h"

namespace pztr {

struct DispatchFile {
    std::string name;  // file name, e.g. "dispatch_00_3f.cpp"
    std::string text;
};

// Three files: pages 00-3F, pages 40-5F, pages 60-7F and FF with the page table.
std::vector<DispatchFile> emit_dispatch_files(const DispatchTables& t);

// The C++ of the dispatchers of the pages first..last (those with a dispatcher), with
// the declarations of the entry functions they name. Used by emit_dispatch_files.
std::string emit_dispatchers(const DispatchTables& t, unsigned first_page, unsigned last_page, bool with_table);

}  // namespace pztr
