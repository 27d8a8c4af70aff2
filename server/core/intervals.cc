/*
 * Holds the intervals in force in one file-scope value that tests replace and reset.
 */
#include "server/core/intervals.h"

namespace {
Intervals g_intervals;
}

const Intervals& GetIntervals() { return g_intervals; }
void SetIntervalsForTesting(const Intervals& intervals) { g_intervals = intervals; }
void ResetIntervals() { g_intervals = Intervals(); }
