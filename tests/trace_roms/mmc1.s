; MMC1: the fixed bank resets the serial register, then chooses bank 3 and
; bank 5 through a routine that shifts the number in a bit at a time, and
; calls into each; bank 0 holds bytes that would read as code.
.segment "HEADER"
        .byte "NES", $1A, 8, 0, $10, $00
        .res 8, 0

.segment "ZEROPAGE"
result: .res 1

.segment "DATA_B0"
        .repeat 64
        .byte $A9, $00, $60      ; LDA #0, RTS, never run
        .endrepeat

.segment "CODE_B3"
bank3_entry:
        lda #$B3
        sta result
        rts

.segment "DEAD_B3"
bank3_unused:
        lda #$DD
        sta result
        rts

.segment "CODE_B5"
bank5_entry:
        ldx #$B5
        stx result
        rts

.segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #$80
        sta $8000               ; resets the serial register
        lda #3
        jsr prg_bank
        jsr bank3_entry
        lda #5
        jsr prg_bank
        jsr bank5_entry
forever:
        jmp forever

; Writes A's low five bits to the PRG register, a bit a write.
prg_bank:
        sta $E000
        lsr a
        sta $E000
        lsr a
        sta $E000
        lsr a
        sta $E000
        lsr a
        sta $E000
        rts

nmi:
irq:    rti

.segment "VECTORS"
        .word nmi, reset, irq
