#!/usr/bin/env bash
# Runs each fuzz target for a while on a copy of its seed corpus and fails
# when any of them finds something.
#
#   tools/run-fuzz.sh BUILD_DIR SECONDS TARGET...
#
# Seeds come from fuzz/<name>/corpus/ (target <name>_fuzz); what the run
# adds stays in BUILD_DIR/fuzz-corpus/, findings in BUILD_DIR/fuzz-findings/.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
seconds="$2"
shift 2
mkdir -p "$build/fuzz-corpus" "$build/fuzz-findings"
failed=()
for target in "$@"; do
  name="${target%_fuzz}"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  echo "== $target: ${seconds}s"
  "$build/bin/$target" "$work" "$root/fuzz/$name/corpus" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$name-" \
      >"$build/fuzz-findings/$name.log" 2>&1
  rc=$?
  grep -E "^(stat::number_of_executed_units|stat::new_units_added|Done )" \
      "$build/fuzz-findings/$name.log" | sed 's/^/   /'
  if [ $rc -ne 0 ]; then
    echo "   FAILED (exit $rc); log: $build/fuzz-findings/$name.log"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)" \
        "$build/fuzz-findings/$name.log" | sed 's/^/   /'
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "Fuzzing found nothing in: $*"
