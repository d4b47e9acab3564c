# bash completion for quodra-cli                              -*- shell-script -*-
# The value words are those quodra-cli accepts (see quodra-cli --help).

_quodra_cli_words()
{
    case $1 in
        format) echo "original bmp jpg png gif tif pcx tga psd jp2 j2k dcx wbmp pdf ps" ;;
        color) echo "bw gray 16 32 64 128 256 24" ;;
        rotate) echo "ccw90 cw90 180 flipv fliph" ;;
        size-mode) echo "stretch crop fit" ;;
        png) echo "0 1 2 3 4 5 6 7 8 9" ;;
        tif) echo "none ccitt1d g3-1d g3-2d g4 lzw jpeg packbits zip deflate" ;;
        pdf) echo "none rle g3 g4 lzw jpeg" ;;
        ps) echo "rle g4 g3 jpeg" ;;
        options)
            echo "-o --output -f --format --quality --compression --paper --margin --merge" \
                "--keep-exif --color --dpi --rotate --resize --size-mode --fill --brightness" \
                "--contrast --watermark --wm-pos --wm-margin --wm-opacity --wm-scale" \
                "-r --recursive --keep-folders --base --files-from -0 --null --shard --settings --frame -j --jobs -q --quiet" \
                "-h --help --version"
            ;;
    esac
}

_quodra_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    # The output format given so far decides the --compression words.
    local i format=""
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -- ]] && { _filedir; return; }
        case ${words[i]} in
            -f | --format) format=${words[i + 1]} ;;
            --format=*) format=${words[i]#--format=} ;;
        esac
    done

    case $prev in
        -o | --output | --base)
            _filedir -d
            return
            ;;
        --watermark | --settings | --files-from)
            _filedir
            return
            ;;
        -f | --format | --color | --rotate | --size-mode)
            local kind=${prev#--}
            [[ $kind == -f ]] && kind=format
            COMPREPLY=($(compgen -W "$(_quodra_cli_words "$kind")" -- "$cur"))
            return
            ;;
        --compression)
            local list
            case ${format,,} in
                png) list=$(_quodra_cli_words png) ;;
                tif | tiff) list=$(_quodra_cli_words tif) ;;
                pdf) list=$(_quodra_cli_words pdf) ;;
                ps) list=$(_quodra_cli_words ps) ;;
                jp2 | j2k | jpg | jpeg) list="" ;;
                *) list="$(_quodra_cli_words tif) $(_quodra_cli_words pdf) $(_quodra_cli_words ps)" ;;
            esac
            COMPREPLY=($(compgen -W "$list" -- "$cur"))
            return
            ;;
        --paper)
            # Names with a space come back with the space escaped.
            local typed=${cur//\\ / } name
            typed=${typed#[\"\']}
            COMPREPLY=()
            for name in A0 A1 A2 A3 A4 A5 A6 B5 "US Letter" "US Legal" "US Ledger" "US Tabloid"; do
                [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
            done
            return
            ;;
        --quality | --margin | --dpi | --resize | --fill | --brightness | --contrast | \
            --wm-pos | --wm-margin | --wm-opacity | --wm-scale | --shard | --frame | -j | --jobs)
            # A number or a colour: nothing to offer.
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_quodra_cli_words options)" -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _quodra_cli quodra-cli

# ex: filetype=sh
