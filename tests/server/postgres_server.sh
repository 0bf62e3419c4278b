#!/usr/bin/env bash
# A throwaway PostgreSQL server for the tests, started before them and stopped after (a CTest
# fixture): Unix socket only, in a private folder under /tmp, trusting local connections, with
# its data and log there too. PostgreSQL refuses to run as root, so as root it runs as the
# postgres user that Debian's package makes.
#
#   postgres_server.sh start URI_FILE   writes the server's address to URI_FILE
#   postgres_server.sh stop URI_FILE    stops it and removes its folder
#
# Without PostgreSQL installed, start writes no address and says so; the tests that need the
# server are then skipped, each with that reason.
set -u
action=$1 uri_file=$2
folder_file="$uri_file.folder"
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
as=()
[[ $(id -u) -eq 0 ]] && as=(runuser -u postgres --)

stop() {
    [[ -f $folder_file ]] || return 0
    local folder
    folder=$(cat "$folder_file")
    if [[ -n $bin && -f $folder/data/postmaster.pid ]]; then
        "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -m immediate -w -t 20 stop >/dev/null 2>&1
    fi
    rm -rf "$folder" "$folder_file" "$uri_file"
}

case $action in
start)
    stop
    rm -f "$uri_file"
    if [[ -z $bin || ! -x $bin/initdb ]]; then
        echo "no PostgreSQL server installed (scripts/setup.sh installs it): its tests are skipped"
        exit 0
    fi
    folder=$(mktemp -d /tmp/volbrand-pg.XXXXXX)
    echo "$folder" >"$folder_file"
    [[ ${#as[@]} -gt 0 ]] && chown postgres "$folder"
    if ! "${as[@]}" "$bin/initdb" -D "$folder/data" -A trust -U volbrand -E UTF8 --no-sync >"$folder/initdb.log" 2>&1; then
        echo "initdb failed:"
        cat "$folder/initdb.log"
        exit 1
    fi
    if ! "${as[@]}" "$bin/pg_ctl" -D "$folder/data" -l "$folder/server.log" -w -t 30 \
        -o "-k $folder -c listen_addresses= -c fsync=off -c max_connections=200" start >/dev/null; then
        echo "the PostgreSQL server did not start:"
        cat "$folder/server.log"
        exit 1
    fi
    echo "postgresql:///postgres?host=$folder&user=volbrand" >"$uri_file"
    echo "PostgreSQL for the tests at $folder"
    ;;
stop) stop ;;
*)
    echo "usage: postgres_server.sh start|stop URI_FILE" >&2
    exit 2
    ;;
esac
