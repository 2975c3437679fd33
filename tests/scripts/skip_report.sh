#!/usr/bin/env bash
# A skipped case cannot pass for a passed one under CTest: the test runner ends a run whose every
# case skipped with the code CTest reads as skipped, fails a run where a case skipped beside cases
# that passed (naming it), and leaves runs outside CTest as GoogleTest ends them; the registration
# gives a case whose body can skip a CTest test of its own, with that skip code.
# The keyring cases skip whenever no private keyring is set up (VELMORA_TEST_SECRET_SERVICE).
# Usage: skip_report.sh <velmora> <velmora_unit_tests>
set -u

tests=${2:?usage: skip_report.sh <velmora> <velmora_unit_tests>}
build=$(dirname "$tests")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset VELMORA_TEST_SECRET_SERVICE

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# skip exit (empty: unset) | filter | expected status | a text the output must hold ("" for none)
cases=(
    "77|LibsecretStore.*|77|[  SKIPPED ] LibsecretStore.StoresReadsAndDeletesAndReportsMissingEntries"
    "77|KeyMask.*|0|[  PASSED  ] 1 test"
    "77|KeyMask.*:LibsecretStore.*|1|  LibsecretStore.ProcessStoreIsTheSecretService"
    "77|NoSuchSuite.*|0|"
    "|LibsecretStore.*|0|"
    "|KeyMask.*:LibsecretStore.*|0|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r skip_exit filter expected text <<<"$row"
    if [[ -n $skip_exit ]]; then
        VELMORA_TEST_SKIP_EXIT=$skip_exit "$tests" --gtest_filter="$filter" >"$work/out.txt" 2>&1
    else
        "$tests" --gtest_filter="$filter" >"$work/out.txt" 2>&1
    fi
    status=$?
    what="filter $filter, skip exit '${skip_exit}'"
    if [[ $status != "$expected" ]]; then
        fail "$what: status $status, expected $expected"
        cat "$work/out.txt"
    elif [[ -n $text ]] && ! grep -qF -- "$text" "$work/out.txt"; then
        fail "$what: the output lacks '$text'"
        cat "$work/out.txt"
    else
        echo "ok: $what ends with $status"
    fi
done

# The registration: the locale case (its body skips without a decimal-comma locale) and the
# keyring fixture's suite (its SetUp skips) carry the skip code, as every suite does; the locale
# case runs alone.
registered=$(cat "$build"/CTestTestfile.cmake)
for name in unit.StrictReaderNumbers.RealsReadAloneOfTheLocale unit.LibsecretStore \
    unit.Secrets; do
    grep -qF "add_test([=[$name]=]" <<<"$registered" || fail "$name is not registered"
    grep -F "set_tests_properties([=[$name]=]" <<<"$registered" | grep -qF 'SKIP_RETURN_CODE "77"' ||
        fail "$name does not carry the skip code"
done
grep -F "add_test([=[unit.StrictReaderNumbers.RealsReadAloneOfTheLocale]=]" <<<"$registered" |
    grep -qF -- '--gtest_filter=StrictReaderNumbers.RealsReadAloneOfTheLocale' ||
    fail "the locale case does not run alone"
# A suite with a case apart runs its other cases, and that one alone.
grep -F "add_test([=[unit.ChildProcess]=]" <<<"$registered" |
    grep -qF -- '--gtest_filter=ChildProcess.*-ChildProcess.AnUnprivilegedKeeperStillEndsTheTreeWithItself' ||
    fail "the child process suite does not leave out its case that needs root"
grep -qF "add_test([=[unit.ChildProcess.AnUnprivilegedKeeperStillEndsTheTreeWithItself]=]" \
    <<<"$registered" || fail "the child process case that needs root is not registered apart"
if grep -qF "add_test([=[unit.StrictReaderNumbers]=]" <<<"$registered"; then
    fail "the locale case's suite, whose one case runs apart, still has a test of its own"
fi

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "all skip checks passed"
