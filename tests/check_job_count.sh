#!/usr/bin/env bash
# The job count the build and test scripts take: from the command line, else
# the environment, else one a processor; the other arguments kept in order.
set -uo pipefail
source "$(dirname "$0")/../scripts/env.sh"
failed=0
# environment | arguments | jobs | the rest
check() {
    local environment=$1 arguments=$2 jobs=$3 rest=$4 got
    got=$(unset TANDREL_JOBS; [ -n "$environment" ] && export TANDREL_JOBS=$environment
          eval "take_jobs $arguments" && echo "$JOBS|${ARGS[*]+${ARGS[*]}}")
    if [ "$got" != "$jobs|$rest" ]; then
        echo "TANDREL_JOBS='$environment' $arguments: got '$got', expected '$jobs|$rest'"
        failed=1
    fi
}
check "" "" "$(nproc)" ""
check "3" "" 3 ""
check "3" "-j 5" 5 ""
check "" "-j5 -R Pattern" 5 "-R Pattern"
check "" "--jobs 2 '-DTANDREL_CUSTOM_BUILD=a;2'" 2 "-DTANDREL_CUSTOM_BUILD=a;2"
check "7" "-R X --jobs=6 --output-on-failure" 6 "-R X --output-on-failure"
check "" "-R 'two words'" "$(nproc)" "-R two words"
# Refused, with a message and no build.
for bad in "-j" "-j x" "--jobs=0" "-j -3"; do
    if (take_jobs $bad) >/dev/null 2>&1; then echo "'$bad' taken"; failed=1; fi
done
for bad in "x" "0"; do
    if (TANDREL_JOBS=$bad take_jobs) >/dev/null 2>&1; then echo "TANDREL_JOBS=$bad taken"; failed=1; fi
done
exit $failed
