#include "tools/orvanwl-sim/scenario/source_map.h"

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace orvanwl::sim {

namespace {

// A cursor over valid JSON text that can skip whole values.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  size_t position() const { return at_; }
  char peek() {
    skipSpace();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  void take() { ++at_; }

  // Reads a string at the cursor (simple escapes; \u as written).
  std::string string() {
    std::string out;
    skipSpace();
    if (at_ >= text_.size() || text_[at_] != '"') return out;
    for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
      if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
        ++at_;
        char c = text_[at_];
        out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
      } else {
        out += text_[at_];
      }
    }
    ++at_;
    return out;
  }

  // Skips the value at the cursor; an object or array of any depth without
  // recursion: its brackets are counted (those in strings skipped with them).
  void skipValue() {
    // Skips the value at the cursor; an object or array of any depth without
    // recursion: its brackets are counted (those in strings skipped with them).
    char c = peek();
    if (c == '"') {
      string();
    } else if (c == '{' || c == '[') {
      size_t depth = 0;
      do {
        c = peek();
        if (c == '"') {
          string();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        take();
      } while (depth > 0 && at_ < text_.size());
    } else {
      while (at_ < text_.size() &&
             std::string_view(",}] \t\r\n").find(text_[at_]) == std::string_view::npos)
        ++at_;
    }
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' || text_[at_] == '\n'))
      ++at_;
  }

  std::string_view text_;
  size_t at_ = 0;
};

std::vector<std::string> tokens(std::string_view pointer) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < pointer.size() && pointer[at] == '/') {
    size_t end = pointer.find('/', at + 1);
    if (end == std::string_view::npos) end = pointer.size();
    std::string token;
    for (size_t i = at + 1; i < end; ++i) {
      if (pointer[i] == '~' && i + 1 < end) {
        token += pointer[i + 1] == '1' ? '/' : '~';
        ++i;
      } else {
        token += pointer[i];
      }
    }
    out.push_back(token);
    at = end;
  }
  return out;
}

// Moves the cursor onto the member or element `token` of the value at the
// cursor; false (cursor unchanged in meaning) when there is none.
bool enter(Cursor& cursor, const std::string& token, size_t& keyAt) {
  char open = cursor.peek();
  if (open == '{') {
    Cursor probe = cursor;
    probe.take();
    if (probe.peek() == '}') return false;
    for (;;) {
      probe.peek();
      keyAt = probe.position();
      std::string key = probe.string();
      if (probe.peek() == ':') probe.take();
      if (key == token) {
        probe.peek();
        cursor = probe;
        return true;
      }
      probe.skipValue();
      if (probe.peek() != ',') return false;
      probe.take();
    }
  }
  if (open == '[') {
    size_t index = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      index = index * 10 + size_t(c - '0');
    }
    Cursor probe = cursor;
    probe.take();
    if (probe.peek() == ']') return false;
    for (size_t i = 0; i < index; ++i) {
      probe.skipValue();
      if (probe.peek() != ',') return false;
      probe.take();
    }
    probe.peek();
    keyAt = probe.position();
    cursor = probe;
    return true;
  }
  return false;
}

}  // namespace

DuplicateMembers duplicateMembers(std::string_view text, size_t keep) {
  // The objects and arrays the cursor is in, outermost first: an array by the
  // element that comes, an object by its own record. An object keeps the
  // place of its member whose value comes, and the names of its members only
  // from the second on: a nesting a million objects deep, one member each,
  // costs a few words a level.
  struct Object {
    size_t memberAt = 0;   // the member's name in the text, its quotes included
    size_t memberEnd = 0;  // 0: no member yet
    std::unique_ptr<std::map<std::string, size_t>> names;  // where each was named
  };
  constexpr size_t kArray = SIZE_MAX;
  struct Open {
    size_t index = 0;        // an array's element
    size_t object = kArray;  // an object: its place in `objects`
  };
  std::vector<Open> stack;
  std::vector<Object> objects;
  // The name as the parser reads it, escapes and all. Past a NUL byte the
  // parser has stopped reading; a name there need not be valid JSON.
  auto nameAt = [text](size_t at, size_t end) -> std::optional<std::string> {
    nlohmann::json parsed = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    if (!parsed.is_string()) return std::nullopt;
    return parsed.get<std::string>();
  };
  // The pointer of the value that comes, built only for a duplicate kept.
  auto pointer = [&] {
    std::string out;
    for (const Open& open : stack) {
      out += "/";
      if (open.object == kArray) {
        out += std::to_string(open.index);
        continue;
      }
      const Object& object = objects[open.object];
      for (char ch : nameAt(object.memberAt, object.memberEnd).value_or(""))
        out += ch == '~' ? "~0" : ch == '/' ? "~1" : std::string(1, ch);
    }
    return out;
  };
  DuplicateMembers out;
  Cursor cursor(text);
  for (char c = cursor.peek(); c != '\0'; c = cursor.peek()) {
    if (c == '{') {
      stack.push_back(Open{0, objects.size()});
      objects.emplace_back();
      cursor.take();
    } else if (c == '[') {
      stack.push_back(Open{});
      cursor.take();
    } else if (c == '}' || c == ']') {
      if (!stack.empty()) {
        if (stack.back().object != kArray) objects.pop_back();
        stack.pop_back();
      }
      cursor.take();
    } else if (c == ',') {
      if (!stack.empty() && stack.back().object == kArray) ++stack.back().index;
      cursor.take();
    } else if (c == '"') {
      size_t at = cursor.position();
      cursor.string();
      size_t end = cursor.position();
      if (cursor.peek() != ':' || stack.empty() || stack.back().object == kArray)
        continue;  // a value
      cursor.take();
      std::optional<std::string> name = nameAt(at, end);
      if (!name) continue;
      Object& object = objects[stack.back().object];
      bool first = object.memberEnd == 0;
      if (!first && !object.names) {
        object.names = std::make_unique<std::map<std::string, size_t>>();
        object.names->emplace(nameAt(object.memberAt, object.memberEnd).value_or(""),
                              object.memberAt);
      }
      object.memberAt = at;
      object.memberEnd = end;
      if (first) continue;
      auto [known, fresh] = object.names->emplace(std::move(*name), at);
      if (fresh) continue;
      ++out.count;
      if (out.first.size() < keep)
        out.first.push_back(DuplicateMember{pointer(), known->second, at});
    } else {
      cursor.skipValue();  // a number, true, false, null
    }
  }
  return out;
}

SourcePlace placeOf(std::string_view text, size_t offset) {
  SourcePlace place;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return place;
}

SourcePlace locate(std::string_view text, std::string_view pointer, bool key) {
  Cursor cursor(text);
  cursor.peek();
  std::vector<std::string> path = tokens(pointer);
  size_t keyAt = 0;
  size_t entered = 0;
  for (const std::string& token : path) {
    if (!enter(cursor, token, keyAt)) break;
    ++entered;
  }
  if (key && entered == path.size() && !path.empty()) return placeOf(text, keyAt);
  cursor.peek();
  return placeOf(text, cursor.position());
}

}  // namespace orvanwl::sim
