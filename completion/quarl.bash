# bash completion for quarl: its options, the choices of --dynamic-range and the usual formats,
# directories after --output-dir, and VTF files and directories as paths.

_quarl_options='--animate --no-animate --raw --info --json
--mipmaps -m --low-res-img --min-resolution --max-resolution --closest-resolution
--frames --faces --slices
--dynamic-range --overbright-factor
--hdr-to-ldr --separate-channels
--ldr-format -f --hdr-format -F --fps --compress --no-compress
--always-write --no-write --readback --no-readback
--output-dir -o --output-file -O
--num-workers --no-progress
--help -h --version --credits'

# Adds the candidates for $cur from the given compgen arguments, read one per line so that names
# with blanks or wildcards stay as they are.
_quarl_compgen() {
    mapfile -t -O ${#COMPREPLY[@]} COMPREPLY < <(compgen "$@" -- "$cur")
}

# VTF files (any letter case) and directories; any file when nothing else matches.
_quarl_paths() {
    compopt -o filenames 2>/dev/null
    _quarl_compgen -d
    _quarl_compgen -f -X '!*.[vV][tT][fF]'
    ((${#COMPREPLY[@]})) || _quarl_compgen -f
}

_quarl() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # "--option=value" arrives as three words: the option, "=", and the value so far.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = && COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    case $prev in
        --dynamic-range)
            _quarl_compgen -W 'ldr hdr'
            return ;;
        -f | --ldr-format | -F | --hdr-format)
            _quarl_compgen -W 'tiff apng png tga exr skip'
            return ;;
        -o | --output-dir)
            compopt -o filenames 2>/dev/null
            _quarl_compgen -d
            return ;;
        -O | --output-file)
            compopt -o filenames 2>/dev/null
            _quarl_compgen -f
            return ;;
        --min-resolution | --max-resolution | --frames | --faces | --slices | \
            --overbright-factor | --fps | --num-workers)
            return ;;  # a number or a slice: nothing to offer
    esac

    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            _quarl_paths  # after "--", even words that begin with a dash are paths
            return
        fi
    done
    if [[ $cur == -* ]]; then
        _quarl_compgen -W "$_quarl_options"
    else
        _quarl_paths
    fi
}

complete -F _quarl quarl
