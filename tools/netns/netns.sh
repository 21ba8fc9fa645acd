#!/usr/bin/env bash
# Network namespaces on one bridge for tests and demos. Verbs:
#   netns.sh run  [-n COUNT] [-p PREFIX] [--ula] [--no-ipv6] -- COMMAND...
#        create, run COMMAND with VL_NS_<i> (names) and VL_NS_<i>_IPV4/_IPV6 set, tear down
#        on exit, failure or signal. Works without root (user namespace).
#   netns.sh up   [-n COUNT] [-p PREFIX] [--ula]   create and leave in place (root)
#   netns.sh down -p PREFIX                        delete what `up` made (root)
#   netns.sh exec NAME -- COMMAND...               run COMMAND inside namespace NAME (root)
#   netns.sh addr NAME ADDRESS...                  add addresses to NAME's eth0 in one batch
# Details: README.md beside this file. The work is done by netns.py (stdlib Python).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec /usr/bin/python3 "$here/netns.py" "$@"
