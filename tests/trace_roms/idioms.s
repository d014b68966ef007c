; What fools a trace that trusts every path: the BIT skip (.byte $2C), a
; JSR followed by inline data, a branch that is always taken with data
; after it, and a routine that nothing calls. Data inside the code lies
; between a label data_NAME and data_NAME_end; code that only running the
; program finds, between runtime_NAME and runtime_NAME_end.
.segment "HEADER"
        .byte "NES", $1A, 1, 1, $00, $00
        .res 8, 0

.segment "ZEROPAGE"
text:   .res 2
out:    .res 1

.segment "CODE"
reset:  sei
        ldx #$FF
        txs
        jsr choose_one
        jsr choose_two
        jsr print
        ; "HELLO" and a zero follow the JSR: print returns past them.
data_hello:
        .byte "HELLO", 0
data_hello_end:
        ; Reached only through the address print pushes before its RTS,
        ; which no trace can know without running it.
runtime_after_print:
        clc
        bcc after_data          ; always taken
data_skipped:
        .byte $20, $34, $12, $A9 ; would read as JSR $1234 and more
data_skipped_end:
after_data:
        jmp after_data
runtime_after_print_end:

; The BIT skip: entered at choose_one, $2C swallows the LDA #2 as the
; operand of BIT $02A9; entered at choose_two, the LDA #2 runs.
choose_one:
        lda #1
        .byte $2C
choose_two:
        lda #2
        sta out
        rts

; Prints the zero-ended text after its JSR and returns past it.
print:  pla
        sta text
        pla
        sta text + 1
        ldy #1
@char:  lda (text), y
        beq @done
        sta $2007
        iny
        bne @char
@done:  tya
        clc
        adc text
        tax
        lda text + 1
        adc #0
        pha
        txa
        pha
        rts

nmi:
irq:    rti

.segment "DEAD"
never_called:
        lda #$55
        sta out
        rts

.segment "VECTORS"
        .word nmi, reset, irq
