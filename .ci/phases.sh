# Sourced by .ci/run, .ci/windows.sh and .ci/arm.sh: `phase NAME` prints how
# long the phase before it took, then names the next; `phase ""` ends the
# last. CI must stay within its time on a small machine.
phase_start=$SECONDS
phase() {
  [ -n "${phase_name:-}" ] && echo "-- $phase_name: $((SECONDS - phase_start)) s"
  phase_name=$1
  phase_start=$SECONDS
  [ -n "$phase_name" ] && echo "== $phase_name"
  return 0
}
