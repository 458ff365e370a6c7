#!/usr/bin/env bash
# Checks the dynamic symbol table of the shared library: every name listed in
# tests/exports.txt is exported, and no internal class or the platform layer is.
set -u
lib=$1
list=$(dirname "$0")/exports.txt
syms=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
fail=0
while IFS= read -r name; do
    case "$name" in ''|'#'*) continue ;; esac
    if ! grep -qF -- "$name" <<<"$syms"; then
        echo "FAILED: not exported: $name"
        fail=1
    fi
done <"$list"
for internal in CErrorMessageManager ThreadManagerInternal TimerManagerInternal CTimerThread \
                FileDefaultOpt CClientInstanceList IClientFactoryWrap PacketManagerInternal \
                CThreadLoadingController VersionMatcher isVersionAtLeast isVersionEqual sorvo2Version \
                'Olvex::Platform::' 'Olvex::Utils::(anonymous' 'Olvex::Sorvo::(anonymous'; do
    hit=$(grep -F -- "$internal" <<<"$syms" | head -3)
    if [ -n "$hit" ]; then
        echo "FAILED: internal name exported: $hit"
        fail=1
    fi
done
# The previous generation's classes that are compiled in but not exported.
for internal in CThread CThreadDrived IThreadManager CThreadManager CTimer ITimerManager CTimerManager \
                CFile CFileFind CFSOperation CSemaphore CMemPool CVersion; do
    hit=$(grep -E -- "^(typeinfo for |vtable for )?${internal}::" <<<"$syms" | head -3)
    if [ -n "$hit" ]; then
        echo "FAILED: internal name exported: $hit"
        fail=1
    fi
done
if [ $fail -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
