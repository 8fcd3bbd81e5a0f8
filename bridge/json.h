// The JSON of the native-messaging protocol: a strict reader (RFC 8259, UTF-8 only, bounded
// nesting, no duplicate member names) and the writing of strings. Only what the host needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace json {

struct Member;

struct Value {
    enum Type { Null, Bool, Number, String, Array, Object };
    Type type = Null;
    bool boolean = false;
    // Number: whether it was written as an integer (no fraction, no exponent) within the 32-bit
    // signed range, and then its value.
    bool isInt32 = false;
    int32_t int32 = 0;
    std::string text;  // String: UTF-8 bytes (valid; may hold zero bytes from \u0000)
    std::vector<Value> items;     // Array
    std::vector<Member> members;  // Object, in the order written

    // The member named name, or null (also for a value that is not an object).
    const Value* Find(const char* name) const;
};

struct Member {
    std::string name;
    Value value;
};

// Deeper nesting than this is refused (a request needs two levels).
constexpr int kMaxDepth = 32;

// Parses one JSON text that fills data whole (white space around it allowed). On failure
// returns false and says why in error (English, one short sentence).
bool Parse(const char* data, size_t size, Value* out, std::string* error);

// Appends bytes as a quoted JSON string. Quotes, backslashes and control characters are
// escaped; bytes that are not valid UTF-8 become U+FFFD, one per maximal ill-formed part, as
// browsers decode such text.
void AppendString(std::string& out, const char* bytes, size_t length);
inline void AppendString(std::string& out, const std::string& text) {
    AppendString(out, text.data(), text.size());
}

}  // namespace json
