// Finds where a JSON pointer's value stands in the text of a JSON document,
// so that a message about a value can name its line and column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvanwl::sim {

struct SourcePlace {
  size_t line = 1;    // from 1
  size_t column = 1;  // from 1, in bytes
};

// The place of the value at `pointer` ("/adapters/1/config"), or with
// `key` of the member's name. When the pointer names something that is not
// there (a member that is missing), the place of the deepest value that is.
// The text must be valid JSON.
SourcePlace locate(std::string_view text, std::string_view pointer, bool key = false);
// A member that an object names twice: nlohmann (like most parsers) keeps one
// of the two silently, so a scenario must not.
struct DuplicateMember {
  std::string pointer;  // the member's JSON pointer
  size_t first = 0;     // byte offsets of the two names
  size_t second = 0;
};
// The second (third, ...) namings of members in objects, in the order of the
// text: the first `keep` of them, and how many there are. The text must be
// valid JSON; any depth of nesting is walked without recursion.
struct DuplicateMembers {
  std::vector<DuplicateMember> first;
  size_t count = 0;
};
DuplicateMembers duplicateMembers(std::string_view text, size_t keep);
// The line and column of byte `offset`.
SourcePlace placeOf(std::string_view text, size_t offset);

}  // namespace orvanwl::sim
