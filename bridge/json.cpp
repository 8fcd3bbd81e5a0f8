/*
 * Reads a JSON document from a byte range into a Value tree, and writes byte strings back as JSON
 * string literals. Parser moves p_ towards end_ by recursive descent, one routine per kind of
 * value, and keeps the first failure reason in error_ for Document to hand out. Strings come out
 * as checked UTF-8 with escapes decoded, objects refuse repeated member names, containers deeper
 * than kMaxDepth fail, and a number keeps only whether it is a whole value in the 32-bit range,
 * and that value. AppendString shares Utf8Sequence to replace ill-formed bytes with U+FFFD.
 */
#include "json.h"

#include <cstring>

namespace json {

// Linear search in member order; a non-object gives null, and since the parser refuses repeated
// names the first match is the only one.
const Value* Value::Find(const char* name) const {
    if (type != Object) return nullptr;
    for (const Member& m : members) {
        if (m.name == name) return &m.value;
    }
    return nullptr;
}

namespace {

// The length of the valid UTF-8 sequence at s (at most n bytes), or 0 when it is ill-formed;
// *bad is then the length of its maximal ill-formed part (at least 1).
size_t Utf8Sequence(const unsigned char* s, size_t n, size_t* bad) {
    *bad = 1;
    if (n == 0) return 0;
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    size_t length;
    // Only the second byte's range depends on the lead byte; e.g. E0 80 80, an overlong form,
    // fails at i = 1 with a bad length of 1.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;   // no overlong forms
        if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Lead bytes C0, C1 and F5 to FF, and lone continuation bytes 80 to BF, are ill-formed on
        // their own, with a bad length of 1.
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        // A sequence cut short counts as ill-formed, its valid prefix being the bad part: E2 82 41
        // gives 2, and 41 is then read as a character of its own.
        if (i >= n || s[i] < lo || s[i] > hi) {
            *bad = i;
            return 0;
        }
    }
    return length;
}

class Parser {
public:
    Parser(const char* data, size_t size) : p_(data), end_(data + size) {}

    bool Document(Value* out, std::string* error) {
        SkipSpace();
        if (!ParseValue(out, 0)) {
            *error = error_;
            return false;
        }
        SkipSpace();
        if (p_ != end_) {
            *error = "Unexpected text after the JSON value.";
            return false;
        }
        return true;
    }

private:
    // Keeps the first reason, so the message set deepest in the recursion is what Document
    // reports.
    bool Fail(const char* why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    void SkipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool Literal(const char* word) {
        const size_t n = std::strlen(word);
        // The remaining length is checked before memcmp, so a value cut off as tru at the end
        // reads nothing past end_.
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return Fail("Not valid JSON.");
        p_ += n;
        return true;
    }

    // depth counts open containers: the top-level object or array is at depth 1, containers inside
    // it at 2.
    bool ParseValue(Value* v, int depth) {
        if (p_ == end_) return Fail("Not valid JSON.");
        switch (*p_) {
        case '{': return ParseObject(v, depth + 1);
        case '[': return ParseArray(v, depth + 1);
        case '"': v->type = Value::String; return ParseString(&v->text);
        case 't': v->type = Value::Bool; v->boolean = true; return Literal("true");
        case 'f': v->type = Value::Bool; v->boolean = false; return Literal("false");
        case 'n': v->type = Value::Null; return Literal("null");
        // Anything else, a stray ']' included, ends in ParseNumber, which rejects text not
        // starting with '-' or a digit.
        default: return ParseNumber(v);
        }
    }

    bool ParseArray(Value* v, int depth) {
        if (depth > kMaxDepth) return Fail("The JSON is nested too deeply.");
        v->type = Value::Array;
        ++p_;
        SkipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            v->items.emplace_back();
            SkipSpace();
            if (!ParseValue(&v->items.back(), depth)) return false;
            SkipSpace();
            if (p_ == end_) return Fail("Not valid JSON.");
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            // After a comma the loop parses another value, so a trailing comma as in [1,] fails
            // there.
            if (*p_ != ',') return Fail("Not valid JSON.");
            ++p_;
        }
    }

    bool ParseObject(Value* v, int depth) {
        if (depth > kMaxDepth) return Fail("The JSON is nested too deeply.");
        v->type = Value::Object;
        ++p_;
        SkipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (p_ == end_ || *p_ != '"') return Fail("Not valid JSON.");
            Member m;
            if (!ParseString(&m.name)) return false;
            // Each new name is compared with every earlier one, quadratic in the member count.
            for (const Member& other : v->members) {
                if (other.name == m.name) return Fail("A member name appears twice.");
            }
            SkipSpace();
            if (p_ == end_ || *p_ != ':') return Fail("Not valid JSON.");
            ++p_;
            SkipSpace();
            if (!ParseValue(&m.value, depth)) return false;
            v->members.push_back(std::move(m));
            SkipSpace();
            if (p_ == end_) return Fail("Not valid JSON.");
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return Fail("Not valid JSON.");
            ++p_;
        }
    }

    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    // Takes exactly four hex digits, in either case, checking the remaining length first.
    bool Hex4(unsigned* out) {
        if (end_ - p_ < 4) return Fail("Not valid JSON.");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = HexDigit(p_[i]);
            if (d < 0) return Fail("Not valid JSON.");
            value = value * 16 + static_cast<unsigned>(d);
        }
        p_ += 4;
        *out = value;
        return true;
    }
    // Encodes a code point of at most U+10FFFF as 1 to 4 bytes; e.g. U+00E9 gives C3 A9.
    static void AppendUtf8(std::string* out, unsigned cp) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool ParseString(std::string* out) {
        // Called with p_ on the opening quote; decoded text is appended to out, which is not
        // cleared.
        ++p_;  // the opening quote
        for (;;) {
            if (p_ == end_) return Fail("Not valid JSON.");
            const unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return Fail("Not valid JSON.");
            if (c == '\\') {
                ++p_;
                if (p_ == end_) return Fail("Not valid JSON.");
                const char e = *p_++;
                switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!Hex4(&cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return Fail("The text is not valid Unicode.");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned low = 0;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return Fail("The text is not valid Unicode.");
                        p_ += 2;
                        if (!Hex4(&low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF) return Fail("The text is not valid Unicode.");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    AppendUtf8(out, cp);
                    break;
                }
                default:
                    return Fail("Not valid JSON.");
                }
                continue;
            }
            size_t bad = 0;
            // Raw bytes are copied only as whole valid UTF-8 sequences; control bytes below 0x20
            // were refused above.
            const size_t n = Utf8Sequence(reinterpret_cast<const unsigned char*>(p_), static_cast<size_t>(end_ - p_), &bad);
            if (n == 0) return Fail("The text is not valid UTF-8.");
            out->append(p_, n);
            p_ += n;
        }
    }

    bool ParseNumber(Value* v) {
        // Syntax is checked fully, but only a whole number in the 32-bit range keeps a value;
        // otherwise isInt32 and int32 are left untouched.
        v->type = Value::Number;
        const char* start = p_;
        bool negative = false;
        if (p_ < end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail("Not valid JSON.");
        // Leading zeros are not JSON; the magnitude is counted up to just past the 32-bit range.
        const bool leadingZero = *p_ == '0';
        int64_t magnitude = 0;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            // Growth stops once the magnitude passes 0x80000000, so int64 cannot overflow and the
            // value stays out of range; 2147483648 itself is kept, and as -2147483648 it is
            // INT32_MIN.
            if (magnitude <= 0x80000000LL) magnitude = magnitude * 10 + (*p_ - '0');
            ++p_;
        }
        // Digits are counted without the sign: 0 and -0 pass, 01 and -01 fail.
        if (leadingZero && p_ - start - (negative ? 1 : 0) > 1) return Fail("Not valid JSON.");
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            // A fraction, like an exponent, needs at least one digit: 1. and 1e fail.
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail("Not valid JSON.");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || *p_ < '0' || *p_ > '9') return Fail("Not valid JSON.");
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        const int64_t value = negative ? -magnitude : magnitude;
        // 1.0 and 1e2 are whole in value but still not Int32, because any fraction or exponent
        // clears integer.
        if (integer && value >= INT32_MIN && value <= INT32_MAX) {
            v->isInt32 = true;
            v->int32 = static_cast<int32_t>(value);
        }
        return true;
    }

    const char* p_;
    const char* end_;
    std::string error_;
};

}  // namespace

bool Parse(const char* data, size_t size, Value* out, std::string* error) {
    *out = Value();
    Parser parser(data, size);
    return parser.Document(out, error);
}

void AppendString(std::string& out, const char* bytes, size_t length) {
    static const char kHex[] = "0123456789abcdef";
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    out += '"';
    size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
            ++i;
        } else {
            size_t bad = 0;
            const size_t n = Utf8Sequence(s + i, length - i, &bad);
            if (n == 0) {
                // Each maximal ill-formed part becomes one replacement character, so a lone 80, or
                // E2 82 followed by A, gives one U+FFFD.
                out += "\xEF\xBF\xBD";  // U+FFFD
                i += bad;
            } else {
                out.append(bytes + i, n);
                i += n;
            }
        }
    }
    out += '"';
}

}  // namespace json
