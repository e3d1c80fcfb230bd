// Extension hooks: their answers without a port (the only case in this system) and,
// with a port attached by hand, delivery, the code bound and a detach that ends.
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch_fixture.h"
#include "exec/port.h"

namespace pzexec {
namespace {

// A function-local static log, because the callbacks below are captureless lambdas that convert to
// plain function pointers and cannot capture a container.
std::vector<std::string>& events() {
    static std::vector<std::string> log;
    return log;
}

// With ctx->port null, every input call returns 6, whether the event is valid, null, carries code
// 11 or comes without a context.
TEST(PortHooks, WithoutPort) {
    auto ctx = make_context();
    PZPortInputEvent ev{3, 1};
    EXPECT_EQ(tevo_port_input(ctx.get(), &ev), 6);
    EXPECT_EQ(tevo_port_input(ctx.get(), nullptr), 6);
    PZPortInputEvent bad{11, 1};
    EXPECT_EQ(tevo_port_input(ctx.get(), &bad), 6);
    EXPECT_EQ(tevo_port_input(nullptr, &ev), 6);

    PZPortSnapshot snap;
    // Filling with 0xAB first shows the snapshot zeroes every byte of the struct itself, not just
    // the fields it sets.
    std::memset(&snap, 0xAB, sizeof(snap));
    EXPECT_EQ(tevo_port_snapshot(&snap, ctx.get()), &snap);
    const u8* bytes = reinterpret_cast<const u8*>(&snap);
    for (size_t i = 0; i < sizeof(snap); ++i) EXPECT_EQ(bytes[i], 0) << i;
    std::memset(&snap, 0xAB, sizeof(snap));
    tevo_port_snapshot(&snap, nullptr);
    EXPECT_EQ(snap.input_events, 0u);
    // A null destination yields nullptr rather than a written snapshot.
    EXPECT_EQ(tevo_port_snapshot(nullptr, ctx.get()), nullptr);

    tevo_port_detach(ctx.get());
    tevo_port_detach(nullptr);
    EXPECT_EQ(ctx->port, nullptr);
}

// calloc leaves every callback, count and unset extension zero; user_data points at the name so
// one shared lambda tells extensions apart. The names table holds three entries, so at most three
// extensions can be set up here.
PZPort* make_port(u32 extensions) {
    PZPort* port = static_cast<PZPort*>(std::calloc(1, sizeof(PZPort)));
    port->module.name = "module";
    port->module.input = [](void*, void*, const PZPortInputEvent* e) {
        events().push_back("module input " + std::to_string(e->code));
    };
    port->module.deactivate = [](void*, void*) { events().push_back("module off"); };
    port->log = [](void*, int level, const char* name, const char* message) {
        events().push_back(std::to_string(level) + " " + name + ": " + message);
    };
    static const char* names[] = {"ext0", "ext1", "ext2"};
    for (u32 i = 0; i < extensions; ++i) {
        port->extensions[i].name = names[i];
        port->extensions[i].user_data = const_cast<char*>(names[i]);
        port->extensions[i].input = [](void* user, void*, const PZPortInputEvent*) {
            events().push_back(std::string(static_cast<const char*>(user)) + " input");
        };
        port->extensions[i].deactivate = [](void* user, void*) {
            events().push_back(std::string(static_cast<const char*>(user)) + " off");
        };
    }
    port->extension_count = extensions;
    return port;
}

TEST(PortHooks, WithPortDeliversAndDetaches) {
    auto ctx = make_context();
    ctx->port = make_port(2);
    events().clear();
    PZPortInputEvent bad{11, 1};
    // Code 11 and a null event both return 1 and reach no callback, so the log stays empty.
    EXPECT_EQ(tevo_port_input(ctx.get(), &bad), 1);
    EXPECT_EQ(tevo_port_input(ctx.get(), nullptr), 1);
    EXPECT_TRUE(events().empty());

    PZPortInputEvent ev{10, 1};
    EXPECT_EQ(tevo_port_input(ctx.get(), &ev), 0);
    // A valid event goes to the module first, then to the extensions in index order.
    EXPECT_EQ(events(), (std::vector<std::string>{"module input 10", "ext0 input", "ext1 input"}));
    PZPortSnapshot snap;
    tevo_port_snapshot(&snap, ctx.get());
    EXPECT_EQ(snap.input_events, 1u);

    events().clear();
    tevo_port_detach(ctx.get());
    EXPECT_EQ(ctx->port, nullptr);
    // Detach runs in reverse: the last extension first, each deactivate followed by its level-0
    // log line, and the module last.
    EXPECT_EQ(events(), (std::vector<std::string>{"ext1 off", "0 ext1: extension deactivated", "ext0 off",
                                                  "0 ext0: extension deactivated", "module off",
                                                  "0 module: module deactivated"}));
}

// A deactivate callback that puts extensions back cannot keep the detach loop going.
TEST(PortHooks, DetachEndsWhenCallbacksAddExtensions) {
    auto ctx = make_context();
    // Static so the captureless deactivate lambda can reach the port.
    static PZPort* port;
    port = make_port(1);
    // Raising extension_count to 16 from inside deactivate checks that detach still finishes and
    // clears ctx->port.
    port->extensions[0].deactivate = [](void*, void*) { port->extension_count = 16; };
    port->log = nullptr;
    ctx->port = port;
    tevo_port_detach(ctx.get());
    EXPECT_EQ(ctx->port, nullptr);
}

}  // namespace
}  // namespace pzexec
