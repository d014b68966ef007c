# bash completion for kovrel: installed as share/bash-completion/completions/kovrel.
#
# After a "-": the options. Otherwise file names: the ROM images (*.nes,
# *.NES) and the folders to look for them in, or every file where there are
# none of those.
_kovrel() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-s -p -c -o' -- "$cur"))
        return 0
    fi
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -f -X '!*.nes' -- "$cur") $(compgen -f -X '!*.NES' -- "$cur") $(compgen -d -- "$cur"))
    if [[ ${#COMPREPLY[@]} -eq 0 ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}
complete -F _kovrel kovrel
