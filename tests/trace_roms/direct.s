; Direct flow on NROM-128: calls through the $8000 mirror, branches both
; ways, a loop, a table read by index, and the NMI and IRQ handlers.
.segment "HEADER"
        .byte "NES", $1A, 1, 1, $00, $00
        .res 8, 0

.segment "BSS"
count:  .res 1

.segment "CODE"
reset:  sei
        cld
        ldx #$FF
        txs
        lda #0
        sta $2000
        sta $2001
        jsr setup - $4000       ; the same routine, seen at $8000
        ldx #3
@next:  lda values, x
        sta count
        dex
        bpl @next
        jsr count_up
forever:
        jmp forever

.segment "DATA"
values: .byte $02, $FF, $22, $03     ; $02 and $FF are no opcode

.segment "CODE2"
setup:  lda $2002
        bmi setup
        rts

count_up:
        inc count
        lda count
        cmp #$10
        bcc count_up
        rts

nmi:    pha
        inc count
        pla
        rti

irq:    rti

.segment "VECTORS"
        .word nmi, reset, irq
