#!/bin/sh
# makensis for a 64-bit installer: the target is set before CPack's script is read.
exec makensis -X"Unicode true" -X"Target amd64-unicode" "$@"
