; hello.nes: a tiny NROM program that sets up the NES and shows a
; background colour. The example ROM that kovrel ships to try it on.
;
; Build: ./build.sh (needs ca65 and ld65 from cc65)

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUADDR   = $2006
PPUDATA   = $2007
DMC_FREQ  = $4010

.segment "HEADER"
        .byte "NES", $1A
        .byte 1                 ; one 16 KB PRG ROM bank
        .byte 1                 ; one 8 KB CHR ROM bank
        .byte $00, $00          ; mapper 0, horizontal mirroring
        .res 8, $00

.segment "ZEROPAGE"
frames: .res 1

.segment "CODE"
reset:
        sei
        cld
        ldx #$FF
        txs
        inx                     ; X = 0
        stx PPUCTRL             ; no NMI yet
        stx PPUMASK             ; rendering off
        stx DMC_FREQ            ; no DMC IRQs

@wait_vblank1:
        bit PPUSTATUS
        bpl @wait_vblank1

        lda #$00
@clear_ram:
        sta $0000, x
        sta $0100, x
        sta $0200, x
        sta $0300, x
        inx
        bne @clear_ram

@wait_vblank2:
        bit PPUSTATUS
        bpl @wait_vblank2

        lda #$3F                ; palette memory at $3F00
        sta PPUADDR
        lda #$00
        sta PPUADDR
        ldx #$00
@load_palette:
        lda palette, x
        sta PPUDATA
        inx
        cpx #$04
        bne @load_palette

        lda #%00001010          ; show the background
        sta PPUMASK
        lda #%10000000          ; NMI on at vertical blank
        sta PPUCTRL

forever:
        jmp forever

nmi:
        inc frames
        rti

irq:
        rti

palette:
        .byte $0F, $11, $21, $30

.segment "VECTORS"
        .word nmi, reset, irq

.segment "CHARS"
        .res $2000, $00
