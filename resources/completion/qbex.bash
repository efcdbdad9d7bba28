# bash completion for qbex: its options, the known servers after --server (from the
# settings file's "List of hostnames"), files and folders everywhere else.

_qbex_servers()
{
    local conf="${XDG_CONFIG_HOME:-$HOME/.config}/KOLV/Tavrenholt File Upload Utility.conf"
    [[ -r $conf ]] || return
    local line
    line=$(sed -n 's/^List%20of%20hostnames=//p' "$conf" 2>/dev/null | head -n 1)
    tr ';' '\n' <<<"$line" | sed '/^$/d'
}

# Files and folders, with bash-completion's quoting where it is loaded.
_qbex_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}

_qbex()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
    fi

    case $prev in
        --server)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_qbex_servers)" -- "$cur"))
            return
            ;;
        --limit-rate)
            COMPREPLY=($(compgen -W "0 500K 1M 2M 10M 1G" -- "$cur"))
            return
            ;;
        --parallel)
            COMPREPLY=($(compgen -W "1 2 3 4 5 6 7 8" -- "$cur"))
            return
            ;;
    esac

    local word
    for word in "${words[@]:1:cword-1}"; do
        if [[ $word == -- ]]; then
            _qbex_files
            return
        fi
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--help --version --upload --server --limit-rate --parallel
            --no-window --quiet --json --wait --" -- "$cur"))
        return
    fi
    _qbex_files
} && complete -F _qbex qbex
