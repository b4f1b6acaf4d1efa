// The include entries: the nodes of the three include lists, in the
// control file's order and numbered across all three (`order`), so that an
// index can name a node by its number alone.
#pragma once

#include "GLOBALS.h"

// The keywords that make entries, as messages about entries name them.
inline constexpr TextView net_keyword = "INCLUDE_NET";
inline constexpr TextView region_keyword = "INCLUDE_REGION";
inline constexpr TextView regioni_keyword = "INCL_REGN_INDP";

inline constexpr size_t entry_max = Entry::capacity;

void add_net(TextView st);
void add_region(TextView st);
void add_regioni(TextView st);

// The node numbered `order`. Only where the platform indexes the include
// lists, whose nodes are then kept in numbered blocks.
void* entry_node(platform::uword order);
