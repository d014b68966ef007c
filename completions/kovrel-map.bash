# bash completion for kovrel-map: installed as share/bash-completion/completions/kovrel-map.
#
# After a "-": the options. After --with-cdl: code/data logs; after --hints,
# hints files and Mesen's and FCEUX's label files; after --input,
# FCEUX movies; after --cdl-format, the forms. After -o:
# any path; after --source, folders. Otherwise the ROM images (*.nes, *.NES) and folders.
_kovrel_map() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    local IFS=$'\n'
    case $prev in
        --bank|--frames|--seed) return 0 ;;
        --cdl-format) IFS=$' \t\n'; COMPREPLY=($(compgen -W 'fceux mesen2' -- "$cur")); return 0 ;;
        -o|--output) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return 0 ;;
        --source) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -d -- "$cur")); return 0 ;;
        --with-cdl)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -X '!*.cdl' -- "$cur") $(compgen -d -- "$cur"))
            return 0 ;;
        --hints)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -X '!*.hints' -- "$cur") $(compgen -f -X '!*.mlb' -- "$cur")
                $(compgen -f -X '!*.nl' -- "$cur") $(compgen -d -- "$cur"))
            return 0 ;;
        --input)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -X '!*.fm2' -- "$cur") $(compgen -d -- "$cur"))
            return 0 ;;
    esac
    if [[ $cur == -* ]]; then
        IFS=$' \t\n'
        COMPREPLY=($(compgen -W '--bank --cdl --cdl-format --mlb --nl --listing --source --verify -o --with-cdl --hints --no-run --frames --seed --input -v --help --version' -- "$cur"))
        return 0
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -X '!*.nes' -- "$cur") $(compgen -f -X '!*.NES' -- "$cur") $(compgen -d -- "$cur"))
    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}
complete -F _kovrel_map kovrel-map
