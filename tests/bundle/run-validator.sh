#!/usr/bin/env bash
# Runs the VST3 SDK's validator on the bundle and passes only if every validator test succeeds
# except "Scan Programs", which fails for the one reason it must: the single factory program has
# an empty name by design. Any other failure, or any change in that one, fails this test.
set -uo pipefail
# usage: run-validator.sh <validator> <bundle> [validator options, e.g. -e for the extensive run]
validator=$1
# The validator derives the module's file name from the bundle's, so the path must end in it.
# TANU_VST3_BUNDLE, when set, names another bundle to test (an installed one).
bundle=$(cd "${TANU_VST3_BUNDLE:-$2}" && pwd -P) || exit 1
shift 2

log=$(mktemp)
trap 'rm -f "$log"' EXIT

"$validator" "$@" "$bundle" >"$log" 2>&1
status=$?

awk -v status="$status" '
    function finish(result) {
        if (current == "") { problems = problems "\n  a result without a test name: " result; return }
        results[++count] = current; outcome[current] = result; current = ""
    }
    /^\[Succeeded\]$/       { finish("passed"); next }
    /^\[XXXXXXX Failed\]$/  { finish("failed"); next }
    /^\[.*\]$/              { current = substr($0, 2, length($0) - 2); next }
    /^ERROR:/               { errors[++numErrors] = current "|" $0; next }
    /^Result: [0-9]+ tests passed, [0-9]+ tests failed$/ { summary = $0; reportedPassed = $2; reportedFailed = $5 }
    END {
        passed = 0; failed = 0
        for (i = 1; i <= count; ++i) {
            if (outcome[results[i]] == "passed") ++passed
            else {
                ++failed
                if (results[i] != "Scan Programs") problems = problems "\n  failed: " results[i]
            }
        }
        if (outcome["Scan Programs"] != "failed")
            problems = problems "\n  \"Scan Programs\" did not fail as expected (" outcome["Scan Programs"] ")"
        if (numErrors != 1 || errors[1] != "Scan Programs|ERROR: Programlist 000->Program 000: has no name!!!") {
            for (i = 1; i <= numErrors; ++i) problems = problems "\n  unexpected error: " errors[i]
            if (numErrors == 0) problems = problems "\n  the expected error about the unnamed program is missing"
        }
        if (summary == "") problems = problems "\n  no summary line (exit status " status ")"
        else if (reportedPassed != passed || reportedFailed != failed)
            problems = problems "\n  the summary disagrees with the tests seen: " passed " passed, " failed " failed"
        if (passed == 0) problems = problems "\n  no validator test passed"
        print summary
        if (problems != "") { print "validator check failed:" problems; exit 1 }
        print "validator: " passed " passed, the expected failure of \"Scan Programs\" only"
    }' "$log"
result=$?

if [ $result -ne 0 ]; then
    echo "---- validator output ----"
    cat "$log"
fi
exit $result
