#pragma once
// A mistyped verb ("uplaod") is answered with the verb that was meant.

#include <string>
#include <string_view>
#include <vector>

// The name among `names` nearest to `typed` by edit distance (a swap of two
// neighbouring letters counts as one edit), when it is near enough to have
// been meant: at most one edit in names of up to four letters, two in longer
// ones. Empty when none is, or when two are equally near.
std::string NearestName(std::string_view typed, const std::vector<std::string_view>& names);
