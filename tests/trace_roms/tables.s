; The indirect idioms: a jump table of words and one split into low and
; high bytes, both through JMP (pointer); the RTS trick with a table of
; addresses less one; and JMP through a fixed vector in ROM.
.segment "HEADER"
        .byte "NES", $1A, 1, 1, $00, $00
        .res 8, 0

.segment "ZEROPAGE"
ptr:    .res 2
which:  .res 1

.segment "BSS"
hits:   .res 1

.segment "CODE"
reset:  sei
        ldx #$FF
        txs
        lda #0
        sta which
@words: lda which
        jsr by_words
        inc which
        lda which
        cmp #3
        bne @words
        lda #0
        sta which
@split: ldx which
        jsr by_halves
        inc which
        lda which
        cmp #3
        bne @split
        ldx #0
@rts:   txa
        pha
        jsr by_rts
        pla
        tax
        inx
        cpx #3
        bne @rts
        jsr through_vector
forever:
        jmp forever

by_words:
        asl a
        tax
        lda word_table, x
        sta ptr
        lda word_table + 1, x
        sta ptr + 1
        jmp (ptr)

by_halves:
        lda low_table, x
        sta ptr
        lda high_table, x
        sta ptr + 1
        jmp (ptr)

by_rts:
        lda rts_high, x
        pha
        lda rts_low, x
        pha
        rts

through_vector:
        jmp (fixed_vector)

.segment "TABLE"
word_table:
        .word one, two, three
low_table:
        .byte <four, <five, <six
high_table:
        .byte >four, >five, >six
rts_low:
        .byte <(seven - 1), <(eight - 1), <(nine - 1)
rts_high:
        .byte >(seven - 1), >(eight - 1), >(nine - 1)
fixed_vector:
        .word ten

.segment "CODE2"
one:    inc hits
        rts
two:    inc hits
        inc hits
        rts
three:  dec hits
        rts
four:   lda #4
        sta hits
        rts
five:   lda #5
        sta hits
        rts
six:    lda #6
        sta hits
        rts
seven:  ldy #7
        sty hits
        rts
eight:  ldy #8
        sty hits
        rts
nine:   ldy #9
        sty hits
        rts
ten:    lda #10
        sta hits
        rts

nmi:
irq:    rti

.segment "DATA"
        .byte $02, $12, $22, $32     ; no opcode: a stretch no path may take

.segment "VECTORS"
        .word nmi, reset, irq
