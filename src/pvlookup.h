// The scan's lookups in the include lists: an index over each list, built
// at the first lookup, and the report of the entries the source never held.
#pragma once

#include "GLOBALS.h"

// Each tells whether a Region or Host value of the zone `zone` is listed
// (an entry "Z:N" only under zone Z, any other entry in every zone), and
// marks every entry it matches as found.
bool net_listed(TextView zone, TextView value);
bool region_listed(TextView zone, TextView value);
bool regioni_listed(TextView zone, TextView value);
// net_listed by walking the list from its head, as where there is no index.
bool net_listed_by_walk(TextView zone, TextView value);

// After the scan: for each include entry that the source `source_name`
// never carried, in the control file's order, a warning, or an error
// where NOT_FOUND REQUIRE asks for one. The count of such entries.
size_t report_unfound_entries(TextView source_name);
