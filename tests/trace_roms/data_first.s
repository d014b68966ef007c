; NROM-256 that starts with 4 KiB of tables, as most games do: a straight
; listing from $8000 shows none of the code.
.segment "HEADER"
        .byte "NES", $1A, 2, 1, $00, $00
        .res 8, 0

.segment "BSS"
sum:    .res 1

.segment "DATA"
table:  .repeat 256, i
        .byte (i * 7 + 3) & $FF
        .endrepeat
        .res 4096 - 256, $02

.segment "CODE"
reset:  sei
        ldx #0
        stx sum
@add:   lda table, x
        clc
        adc sum
        sta sum
        inx
        bne @add
        lda last_byte
        sta sum
@spin:  jmp @spin

nmi:
irq:    rti

.segment "DATA2"
last_byte:
        .byte $FF

.segment "VECTORS"
        .word nmi, reset, irq
