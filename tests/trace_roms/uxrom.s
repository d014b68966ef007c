; UxROM: code in the fixed bank switches banks, through a routine and
; directly, and calls into the bank it chose; a call after a routine whose
; effect is not followed cannot know the bank and is left unresolved.
.segment "HEADER"
        .byte "NES", $1A, 4, 0, $20, $00
        .res 8, 0

.segment "ZEROPAGE"
result: .res 1

.segment "CODE_B0"
bank0_entry:
        lda #$B0
        sta result
        rts

.segment "DATA_B1"
        ; Decodes as LDA #0, RTS: bytes that look like code, never run.
        .repeat 64
        .byte $A9, $00, $60
        .endrepeat

.segment "CODE_B2"
bank2_entry:
        lda #$B2
        sta result
        rts

.segment "DEAD_B2"
bank2_unused:
        lda #$DD
        sta result
        rts

.segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #2
        jsr switch_bank
        jsr bank2_entry
        lda #0
        sta bank_table          ; the bank number's own byte: no bus conflict
        jsr bank0_entry
        jsr delay
        jsr bank0_entry         ; which bank is here now is not shown
forever:
        jmp forever

switch_bank:
        tax
        sta bank_table, x
        rts

delay:  ldx #10
@wait:  dex
        bne @wait
        rts

nmi:
irq:    rti

.segment "TABLE"
bank_table:
        .byte 0, 1, 2, 3

.segment "VECTORS"
        .word nmi, reset, irq
