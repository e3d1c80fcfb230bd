; Synthetic cartridge for the translator tests: one family of instruction forms per
; routine, a main loop that calls them all with the VBlank and timer interrupts on, and
; a few routines that only targeted tests enter. Every routine starts at a fixed ORG so
; that the hand-written manifests (synth_*.manifest) can name its addresses.

; ---- restart and interrupt vectors --------------------------------------------------
ORG $0028
rst28:                  ; jump-table dispatcher: A = index, table after the RST
    ADD A,A
    POP HL
    LD E,A
    LD D,$00
    ADD HL,DE
    LD A,(HL+)
    LD H,(HL)
    LD L,A
    JP HL
ORG $0038
rst38:
    INC B
    RET
ORG $0040
    JP vblank_isr
ORG $0050
    JP timer_isr
ORG $0100
    NOP
    JP start

; ---- start-up and main loop (bank-safe: it switches banks) --------------------------
ORG $0150
start:
    DI
    LD SP,$DFF0
    XOR A
    LDH ($0F),A
    LD A,$05
    LDH ($FF),A
    LD A,$05
    LDH ($07),A
    LD A,$C0
    LDH ($06),A
    LD A,$01
    LD ($2000),A
    LD HL,$C100         ; a routine in work RAM: LD A,$42 / RET
    LD (HL),$3E
    INC HL
    LD (HL),$42
    INC HL
    LD (HL),$C9
    LD HL,$C000
    XOR A
    LD (HL+),A
    LD (HL+),A
    LD (HL+),A
    LD (HL),A
    EI
main:
    CALL regs
    CALL mems
    CALL xfer_direct
    CALL xfer_safe
    CALL $C100
    CALL ovl_z
    CALL ovl_nz
    CALL rst28_user
    CALL dense
    CALL long_body
    CALL offend_reg
    CALL offend_mem
    CALL $4100          ; bank 1, linked with the bank fixed
    LD A,$02
    LD ($2000),A
    CALL $4000          ; bank 2: dispatched
    LD A,$01
    LD ($2000),A
    CALL $4000          ; bank 1 now
    LD HL,$C003
    INC (HL)
    LD A,(HL)
    AND $03
    JR NZ,skip_halt     ; a held target that is no entry: leaves
    HALT
    NOP
    CALL undef_user     ; every fourth pass: the interpreter reports the opcode each time
    CALL empty_fn
skip_halt:
    JR main             ; an entry: re-selects

; ---- register forms (direct body) ----------------------------------------------------
ORG $0200
regs:
    LD A,$3C
    LD B,A
    LD C,$81
    LD D,C
    LD E,$FE
    LD H,E
    LD L,$07
    LD B,B              ; the test breakpoint (flag 0 in lockstep)
    LD C,C
    ADD A,B
    ADC A,C
    SUB D
    SBC A,E
    AND H
    XOR L
    OR B
    CP C
    ADD A,$11
    ADC A,$FF
    SUB $20
    SBC A,$01
    AND $F7
    XOR $5A
    OR $80
    CP $90
    INC A
    DEC B
    INC C
    DEC D
    INC E
    DEC H
    INC L
    DEC A
    LD HL,$1234
    LD BC,$0FFF
    LD DE,$8001
    ADD HL,BC
    ADD HL,DE
    ADD HL,HL
    ADD HL,SP
    RLCA
    RRCA
    RLA
    RRA
    LD A,$45
    ADD A,$38
    DAA
    SUB $19
    DAA
    CPL
    SCF
    CCF
    CCF
    RLC B
    RRC C
    RL D
    RR E
    SLA H
    SRA L
    SWAP A
    SRL B
    BIT 3,A
    BIT 7,C
    SET 6,D
    RES 0,E
    SCF
    PUSH AF             ; file A packs F through its pz_pack_flags copy
    XOR A
    POP AF
    DI
    EI
    NOP
    RET

; ---- memory forms (file B, direct body) ----------------------------------------------
ORG $0300
mems:
    LD A,$5A
    LDH ($90),A         ; HRAM
    LDH A,($90)
    LDH A,($44)         ; LY (FF40-FF4B class)
    LDH A,($04)         ; DIV
    LDH A,($FF)         ; IE
    LDH A,($0F)         ; IF
    LD ($C010),A
    LD A,($C010)
    LD ($D123),A        ; work RAM bank
    LD A,($D123)
    LD A,($0150)        ; ROM
    LD A,($FF90)        ; HRAM through LD A,(nn)
    LD ($FF91),A
    LD A,($A000)        ; cartridge RAM (disabled)
    LD ($8010),A        ; VRAM
    LD A,($8010)
    LD ($E010),A        ; echo
    LD HL,$C020
    LD (HL),$77
    LD B,(HL)
    LD (HL),B
    ADD A,(HL)
    SUB (HL)
    CP (HL)
    INC (HL)
    DEC (HL)
    SET 5,(HL)
    RES 1,(HL)
    BIT 5,(HL)
    RLC (HL)
    SWAP (HL)
    LD BC,$C030
    LD DE,$FF92
    LD A,$99
    LD (BC),A
    LD (DE),A
    LD A,(BC)
    LD A,(DE)
    LD C,$93
    LD (C),A
    LD A,(C)
    LD C,$44
    LD A,(C)
    LD HL,$C040
    LD (HL+),A
    LD (HL-),A
    LD A,(HL+)
    LD A,(HL-)
    LD ($C050),SP
    PUSH BC
    PUSH DE
    PUSH HL
    SCF
    PUSH AF
    XOR A
    POP AF
    POP HL
    POP DE
    POP BC
    INC BC
    DEC DE
    INC HL
    DEC HL
    DI                  ; an interrupt must not push below a raised SP
    INC SP
    DEC SP
    ADD SP,$04
    ADD SP,-4
    EI
    LD HL,SP+6
    LD HL,SP-2
    LD HL,$DFE0
    LD B,H
    LD C,L
    LD HL,SP+0
    LD SP,$DFE0
    LD SP,HL
    LD H,B
    LD L,C
    LD HL,SP+0
    RET

; ---- transfers in a direct body (file B) ---------------------------------------------
ORG $0400
xfer_direct:
    LD B,$03
xd_loop:
    DEC B
    JR NZ,xd_loop       ; continue (taken and not)
    JP xd_next          ; continue
xd_back:
    RET
xd_next:
    XOR A
    JP Z,xd_z           ; continue, taken
xd_z:
    JP NZ,xd_back       ; not taken
    CALL xd_sub         ; own entry: re-selects
    CALL NZ,xd_sub      ; not taken
    OR $01
    CALL NZ,xd_sub      ; taken
    CALL xd_cross       ; entry of another file: linked
    CALL rst38          ; a call to an rst_ entry does not count: dispatched
    RST $38             ; linked to rst_38
    CALL $C100          ; RAM: dispatched
    JR xd_left          ; held, but left by a site choice
xd_left:
    LD HL,xd_hl
    JP HL               ; dispatched
xd_hl:
    XOR A
    RET NZ              ; not taken
    RET Z               ; taken
ORG $0460
xd_sub:
    INC C
    RET

; ---- transfers in a bank-safe body (file C) ------------------------------------------
ORG $0500
xfer_safe:
    LD B,$02
xs_loop:
    DEC B
    JR NZ,xs_loop       ; held, no entry: leaves
    JP xs_entry         ; held func_ entry: re-selects
xs_entry:
    CALL xs_sub         ; own entry: re-selects
    RST $38             ; not held: linked
    CALL $C100          ; RAM: dispatched
    JP xs_tail          ; linked to a routine of this file
ORG $0520
xs_sub:
    LD A,$01
    LD ($2000),A        ; the bank switch that makes a body bank-safe
    RET
ORG $0530
xs_tail:
    INC D
    RET

; ---- a routine of file C that file B links to ----------------------------------------
ORG $0540
xd_cross:
    INC E
    JR xd_cross_end
xd_cross_end:
    RET

; ---- overlapping decodes (file A) -----------------------------------------------------
ORG $0600
ovl_z:
    XOR A
    JR Z,ovl_mid+1      ; into the operand of LD A,$3C: INC A
ovl_mid:
    LD A,$3C
    RET
ORG $0610
ovl_nz:
    LD A,$01
    OR A
    JR Z,ovl_mid2+1
ovl_mid2:
    LD A,$3C
    RET

; ---- RST 28 jump table (file A) --------------------------------------------------------
ORG $0700
rst28_user:
    LD A,$01
    RST $28
    DW rst28_t0
    DW rst28_t1
rst28_t0:
    LD C,$10
    RET
rst28_t1:
    LD C,$20
    RET

; ---- undefined opcode handed to the interpreter (file A) -------------------------------
ORG $0720
undef_user:
    LD A,$07
    DB $D3              ; undefined
    INC A
    RET

; ---- a routine that holds nothing (file A, shape empty): the code runs interpreted ------
ORG $0740
empty_fn:
    LD A,$07
    RET

; ---- successor not held (file B) --------------------------------------------------------
ORG $0760
offend_reg:
    LD A,$02
    INC A               ; runs off the end: pc 0763, tail call of pz_tick
offend_next:
    DEC A
    RET
ORG $0770
offend_mem:
    LD HL,$C060
    LD (HL),A           ; runs off the end after a memory access
offend_mem_next:
    RET

; ---- interrupt handlers -----------------------------------------------------------------
ORG $0800
vblank_isr:
    PUSH AF
    LD A,($C000)
    INC A
    LD ($C000),A
    POP AF
    JP reti_only        ; linked to a tail-call-only routine
ORG $0810
reti_only:
    RETI
ORG $0820
timer_isr:
    PUSH HL
    LD HL,$C001
    INC (HL)
    POP HL
    RETI

; ---- entered by targeted tests only ------------------------------------------------------
ORG $0900
bp_test:                ; LD B,B, then a marker
    LD B,B
    LD A,$11
    RET
ORG $0910
stop_test:
    STOP
    NOP
ORG $0920
halt_test:
    HALT
    NOP
    RET
ORG $0930
nocode_test:            ; an undefined opcode held as a case without code
    LD A,$01
    DB $E4              ; undefined: runs as the INC A after it
    INC A
    RET
ORG $0940
check_test:             ; bank-safe: JP to an entry re-selects, with either check
    JP check_a
check_a:
    LD A,$05
    JP check_b
check_b:
    LD A,$06
    RET
ORG $0960
forward_test:           ; forwarded to another file's entry without a pc store
    LD A,$99
    RET
ORG $0980
ping:                   ; links to pong in another file, and back: the stack-depth test
    INC B
    PUSH BC             ; the push and pop let an access observer sample the native stack
    POP BC
    JP pong
ORG $0990
pong:
    DEC C
    JP ping
ORG $09A0
empty_case_test:        ; holds a case without code at 09A2
    LD A,$03
    JR empty_case_at
empty_case_at:
    NOP
ORG $0A00
dense:                  ; two clusters far apart, joined by a jump
    LD A,$01
    INC A
    INC A
    INC A
    INC A
    INC A
    INC A
    INC A
    INC A
    INC A
    JP dense_far
ORG $0B00
operand_entry:          ; body_0b00: its entry 0B04 is the operand of LD B,$FD
    LD A,$21
    INC A
    LD B,$FD
    RET
ORG $0B10
fall_on:                ; func_0b10 (file B): the not-taken path goes on into file C's body
    JP NZ,$FEC9         ; at 0B13 through its entry func_0b14
    INC A
    LD B,B
    RET
ORG $0C00
dense_far:
    DEC A
    DEC A
    RET

ORG $1000
long_body:              ; more cases than one function part holds
    LD B,$02
long_top:
    DS 300,$3C          ; INC A, 300 times
    DEC B
    JP NZ,long_top      ; back into the first part
    CALL long_sub       ; own entry: re-selects
    RET
long_sub:
    DS 10,$04           ; INC B, 10 times
    RET

; ---- bank 1 --------------------------------------------------------------------------------
BANK 1
ORG $4000
b1_start:
    LD A,$11
    CALL b1_sub         ; own bank, entry: linked
    CALL regs           ; bank 0: linked
    CALL $4100          ; own bank entry of another routine: linked
    RET
ORG $4040
b1_sub:
    LD E,A
    RET
ORG $4100
b1_fixed:
    LD D,$21
    RET

; ---- bank 2 --------------------------------------------------------------------------------
BANK 2
ORG $4000
b2_start:
    LD A,$22
    JR b2_next
b2_next:
    LD E,A
    RET
