; MMC3: the fixed banks choose 8 KiB bank 2 for $8000 (R6) and bank 5 for
; $A000 (R7) and call into each.
.segment "HEADER"
        .byte "NES", $1A, 4, 0, $40, $00
        .res 8, 0

.segment "ZEROPAGE"
result: .res 1

.segment "DATA_B1"
        .repeat 64
        .byte $A9, $00, $60      ; LDA #0, RTS, never run
        .endrepeat

.segment "CODE_B2"
bank2_entry:
        lda #$B2
        sta result
        rts

.segment "CODE_B5"
bank5_entry:
        ldy #$B5
        sty result
        rts

.segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #6                  ; R6, PRG mode 0: $8000
        sta $8000
        lda #2
        sta $8001
        lda #7                  ; R7: $A000
        sta $8000
        lda #5
        sta $8001
        jsr bank2_entry
        jsr bank5_entry
forever:
        jmp forever

nmi:
irq:    rti

.segment "VECTORS"
        .word nmi, reset, irq
