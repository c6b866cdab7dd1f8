/*
 * Packs texts and optional values into fixed, small footprints by letting spare bit patterns carry
 * the state. TextBytes does the storage work: its last byte is a tag that tells inline, heap and
 * absent apart, and every change of content goes through it. ShortText wraps it with string-like
 * operations, and OptionalText wraps ShortText and adds the absent state through friend access.
 * Sentinel does the same for plain values, with a policy type naming the one value that means
 * absent. Reading a text requires that it is present, so has_value comes first.
 */
#pragma once
// Small field types of the quote model. A million quotes are common, so a
// quote keeps its texts inline and its optional numbers as NaN-or-value:
// ShortText is a text of N bytes (N - 1 characters inline, longer texts on
// the heap), OptionalText adds "absent" in the same bytes, and Sentinel
// holds an optional value in the bytes of the value itself. Each offers the
// parts of std::string and std::optional that callers use.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace bq::data {

namespace detail {

// Inline: the characters, then (when shorter than N - 1) a terminating zero;
// the last byte holds N - 1 - length, so a full text ends in its own zero.
// Heap: the first bytes point at a block of the length and the characters.
template <std::size_t N>
class TextBytes {
    // With 8-byte pointers, N = 9 leaves the pointer bytes 0 to 7 and the tag byte 8. At N = 64
    // the inline tags run from 0 to 63, well below the two special tags.
    static_assert(N >= 9 && N <= 64);  // room for a pointer and the last byte

public:
    static constexpr std::size_t kInline = N - 1;

    TextBytes() noexcept { setInline(0); }
    explicit TextBytes(std::string_view s) {
        // assign reads the tag to see whether there is a block to free, so the tag must be valid
        // before the call.
        setInline(0);
        assign(s);
    }
    TextBytes(const TextBytes& o) {
        // A heap text gets a block of its own, since two objects sharing one pointer would free it
        // twice. Inline and absent texts are complete in their bytes.
        if (o.isHeap()) {
            setInline(0);
            assign(o.view());
        } else {
            copyBytes(o);
        }
    }
    TextBytes(TextBytes&& o) noexcept {
        copyBytes(o);
        // The block now belongs to this object; the source becomes an empty text so that its
        // destructor leaves the block alone. An inline source keeps its characters.
        if (o.isHeap()) o.setInline(0);
    }
    TextBytes& operator=(const TextBytes& o) {
        if (this != &o) {
            // assign frees the old block itself; a plain byte copy would overwrite the only
            // pointer to it, hence the release first.
            if (o.isHeap()) assign(o.view());
            else { release(); copyBytes(o); }
        }
        return *this;
    }
    TextBytes& operator=(TextBytes&& o) noexcept {
        if (this != &o) {
            // Must come before the copy, which overwrites the pointer to the old block.
            release();
            copyBytes(o);
            if (o.isHeap()) o.setInline(0);
        }
        return *this;
    }
    ~TextBytes() { release(); }

    void assign(std::string_view s) {
        // Without this test, release below would free the characters that s still refers to.
        if (isHeap() && s.data() >= heapBlock()->chars && s.data() < heapBlock()->chars + heapBlock()->size) {
            // a part of this very text: copy it out first
            const std::string keep(s);
            assign(std::string_view(keep));
            return;
        }
        release();
        if (s.size() <= kInline) {
            // An empty view may carry a null pointer, which memcpy must not be given.
            if (!s.empty()) std::memcpy(b_, s.data(), s.size());
            setInline(s.size());
            return;
        }
        auto* h = static_cast<Heap*>(std::malloc(sizeof(Heap) + s.size() + 1));
        // The old text is already released at this point, so a failed allocation leaves a valid,
        // empty text.
        if (!h) throw std::bad_alloc();
        h->size = s.size();
        std::memcpy(h->chars, s.data(), s.size());
        h->chars[s.size()] = '\0';
        // The pointer goes in by memcpy because b_ has no alignment for a pointer; heapBlock reads
        // it back the same way.
        std::memcpy(b_, &h, sizeof h);
        b_[N - 1] = static_cast<char>(kHeap);
    }

    std::string_view view() const noexcept {
        if (isHeap()) return {heapBlock()->chars, heapBlock()->size};
        // For N = 16, "abc" has tag 12 and length 15 - 12 = 3. Must not be called on an absent
        // text, whose tag does not encode a length.
        return {b_, kInline - tag()};
    }
    const char* c_str() const noexcept { return isHeap() ? heapBlock()->chars : b_; }

    bool absent() const noexcept { return tag() == kAbsent; }
    void setAbsent() noexcept {
        release();
        // Makes c_str give an empty string for an absent text.
        b_[0] = '\0';
        b_[N - 1] = static_cast<char>(kAbsent);
    }

private:
    // Both lie above any inline tag, so one byte is enough to tell the states apart.
    static constexpr unsigned char kHeap = 0xFF;
    static constexpr unsigned char kAbsent = 0xFE;
    struct Heap {
        std::size_t size;
        // Only the start of the characters: assign allocates room for the whole text and its
        // terminating zero behind the length.
        char chars[1];
    };

    unsigned char tag() const noexcept { return static_cast<unsigned char>(b_[N - 1]); }
    bool isHeap() const noexcept { return tag() == kHeap; }
    Heap* heapBlock() const noexcept {
        Heap* h;
        std::memcpy(&h, b_, sizeof h);
        return h;
    }
    void setInline(std::size_t n) noexcept {
        // At n = kInline the tag written next is 0 and ends the text itself: with N = 16, 15
        // characters fill bytes 0 to 14 and byte 15 is both tag and terminator.
        if (n < kInline) b_[n] = '\0';
        b_[N - 1] = static_cast<char>(kInline - n);
    }
    void copyBytes(const TextBytes& o) noexcept { std::memcpy(b_, o.b_, N); }
    void release() noexcept {
        if (isHeap()) {
            std::free(heapBlock());
            // Drops the heap tag with the block, so a second release, as from the destructor,
            // frees nothing.
            setInline(0);
        }
    }

    char b_[N];  // byte aligned, so that texts pack between other fields
};

}  // namespace detail

// A text of N bytes: up to N - 1 characters without an allocation.
template <std::size_t N>
class ShortText {
public:
    // Gives an empty text, not an absent one.
    ShortText() = default;
    ShortText(std::string_view s) : t_(s) {}
    ShortText(const std::string& s) : t_(std::string_view(s)) {}
    // The pointer must not be null, since the view measures the length up to the terminating zero.
    ShortText(const char* s) : t_(std::string_view(s)) {}
    ShortText& operator=(std::string_view s) { t_.assign(s); return *this; }
    ShortText& operator=(const std::string& s) { t_.assign(s); return *this; }
    ShortText& operator=(const char* s) { t_.assign(s); return *this; }

    std::string_view view() const noexcept { return t_.view(); }
    std::string str() const { return std::string(view()); }
    // Refers to the bytes of this object or its block, so the view ends with the next change, move
    // or destruction of the text.
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    const char* c_str() const noexcept { return t_.c_str(); }
    const char* data() const noexcept { return t_.c_str(); }
    std::size_t size() const noexcept { return view().size(); }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    char operator[](std::size_t i) const noexcept { return view()[i]; }
    const char* begin() const noexcept { return data(); }
    const char* end() const noexcept { return data() + size(); }
    // Also frees a heap block, unlike a std::string, which usually keeps its capacity.
    void clear() { t_.assign({}); }

    friend bool operator==(const ShortText& a, const ShortText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const ShortText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const ShortText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const ShortText& a, const char* b) noexcept { return a.view() == b; }
    // Orders by bytes as the string views do, without regard to case or locale.
    friend auto operator<=>(const ShortText& a, const ShortText& b) noexcept { return a.view() <=> b.view(); }
    friend auto operator<=>(const ShortText& a, std::string_view b) noexcept { return a.view() <=> b; }
    friend auto operator<=>(const ShortText& a, const std::string& b) noexcept { return a.view() <=> std::string_view(b); }
    friend auto operator<=>(const ShortText& a, const char* b) noexcept { return a.view() <=> std::string_view(b); }

    friend std::string operator+(const ShortText& a, std::string_view b) { return std::string(a.view()).append(b); }
    friend std::string operator+(const ShortText& a, const std::string& b) { return std::string(a.view()).append(b); }
    friend std::string operator+(const ShortText& a, const char* b) { return std::string(a.view()).append(b); }
    friend std::string operator+(const ShortText& a, char b) { return std::string(a.view()) + b; }
    friend std::string operator+(const std::string& a, const ShortText& b) { return a + std::string(b.view()); }
    // Appends into the buffer of the temporary, so a chain of additions need not copy the left
    // side each time.
    friend std::string operator+(std::string&& a, const ShortText& b) { return std::move(a.append(b.view())); }
    friend std::string operator+(const char* a, const ShortText& b) { return std::string(a).append(b.view()); }
    friend std::string& operator+=(std::string& a, const ShortText& b) { return a.append(b.view()); }

    friend std::ostream& operator<<(std::ostream& os, const ShortText& t) {
        return os.write(t.data(), static_cast<std::streamsize>(t.size()));
    }

private:
    // OptionalText needs t_ to set and test the absent tag, which the public interface does not
    // offer.
    template <std::size_t>
    friend class OptionalText;
    detail::TextBytes<N> t_;
};

// An optional text of N bytes, absent by default.
template <std::size_t N>
class OptionalText {
public:
    // The text starts out empty and inline, and is then marked absent.
    OptionalText() { t_.t_.setAbsent(); }
    OptionalText(std::nullopt_t) : OptionalText() {}
    OptionalText(std::string_view s) : t_(s) {}
    OptionalText(const std::string& s) : t_(s) {}
    OptionalText(const char* s) : t_(s) {}
    // An engaged but empty string stays present; only nullopt becomes absent.
    OptionalText(const std::optional<std::string>& s) {
        if (s) t_ = *s;
        else t_.t_.setAbsent();
    }
    OptionalText& operator=(std::nullopt_t) { reset(); return *this; }
    OptionalText& operator=(std::string_view s) { t_ = s; return *this; }
    OptionalText& operator=(const std::string& s) { t_ = s; return *this; }
    OptionalText& operator=(const char* s) { t_ = s; return *this; }

    bool has_value() const noexcept { return !t_.t_.absent(); }
    explicit operator bool() const noexcept { return has_value(); }
    void reset() noexcept { t_.t_.setAbsent(); }
    // Unchecked, as with std::optional: has_value must hold, or the length of the text is
    // meaningless. value() is the checked form.
    const ShortText<N>& operator*() const noexcept { return t_; }
    const ShortText<N>* operator->() const noexcept { return &t_; }
    const ShortText<N>& value() const {
        if (!has_value()) throw std::bad_optional_access();
        return t_;
    }
    // Returns a copy, so the result does not depend on the lifetime of the fallback.
    std::string value_or(std::string_view fallback) const { return std::string(has_value() ? t_.view() : fallback); }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(t_.str()) : std::nullopt;
    }

    // Presence is compared first because an absent text has no valid view. Two absent texts are
    // equal, but absent and empty differ.
    friend bool operator==(const OptionalText& a, const OptionalText& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.t_ == b.t_);
    }
    friend bool operator==(const OptionalText& a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const OptionalText& a, std::string_view b) noexcept { return a.has_value() && a.t_ == b; }
    friend bool operator==(const OptionalText& a, const std::string& b) noexcept { return a.has_value() && a.t_ == b; }
    friend bool operator==(const OptionalText& a, const char* b) noexcept { return a.has_value() && a.t_ == b; }

    friend std::ostream& operator<<(std::ostream& os, const OptionalText& t) {
        if (!t.has_value()) return os << "(absent)";
        return os << t.t_;
    }

private:
    ShortText<N> t_;
};

// How a Sentinel tells an absent value: NaN for doubles, the earliest time
// point for times.
struct NanAbsent {
    static constexpr double absent() noexcept { return std::numeric_limits<double>::quiet_NaN(); }
    // NaN is the only double unequal to itself. A build with options that assume there are no
    // NaNs, such as -ffast-math, would break this test.
    static constexpr bool isAbsent(double v) noexcept { return v != v; }
};
template <class Time>
struct MinAbsent {
    // The earliest time point can therefore not be held as a real value.
    static constexpr Time absent() noexcept { return Time::min(); }
    static constexpr bool isAbsent(Time v) noexcept { return v == Time::min(); }
};

// An optional value kept in the bytes of the value: the absent value itself
// stands for "no value".
template <class T, class Absent>
class Sentinel {
public:
    constexpr Sentinel() noexcept = default;
    constexpr Sentinel(std::nullopt_t) noexcept {}
    // Passing the absent value itself gives an empty Sentinel: a NaN double reads back as no
    // value.
    constexpr Sentinel(T v) noexcept : v_(v) {}
    constexpr Sentinel(const std::optional<T>& o) noexcept : v_(o ? *o : Absent::absent()) {}
    constexpr Sentinel& operator=(std::nullopt_t) noexcept { v_ = Absent::absent(); return *this; }
    constexpr Sentinel& operator=(T v) noexcept { v_ = v; return *this; }
    constexpr Sentinel& operator=(const std::optional<T>& o) noexcept { v_ = o ? *o : Absent::absent(); return *this; }

    constexpr bool has_value() const noexcept { return !Absent::isAbsent(v_); }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void reset() noexcept { v_ = Absent::absent(); }
    // Does not check: without a value it yields the absent value, for a double NaN.
    constexpr const T& operator*() const noexcept { return v_; }
    // Writing the absent value through this reference empties the Sentinel, and writing another
    // value fills it, as presence is read from v_ alone.
    constexpr T& operator*() noexcept { return v_; }
    constexpr const T* operator->() const noexcept { return &v_; }
    constexpr T value() const {
        if (!has_value()) throw std::bad_optional_access();
        return v_;
    }
    constexpr T value_or(T fallback) const noexcept { return has_value() ? v_ : fallback; }
    // The stored value: the absent value when there is none.
    constexpr T raw() const noexcept { return v_; }
    constexpr operator std::optional<T>() const noexcept { return has_value() ? std::optional<T>(v_) : std::nullopt; }

    // Comparing v_ alone would make two absent doubles unequal, since NaN differs from NaN.
    friend constexpr bool operator==(const Sentinel& a, const Sentinel& b) noexcept {
        return a.has_value() == b.has_value() && (!a.has_value() || a.v_ == b.v_);
    }
    friend constexpr bool operator==(const Sentinel& a, std::nullopt_t) noexcept { return !a.has_value(); }
    // False for a NaN b even when a is absent; to ask for absence, compare with nullopt.
    friend constexpr bool operator==(const Sentinel& a, const T& b) noexcept { return a.has_value() && a.v_ == b; }
    // Going through Sentinel turns both nullopt and an optional holding the absent value into "no
    // value", so either equals an absent a.
    friend constexpr bool operator==(const Sentinel& a, const std::optional<T>& b) noexcept { return a == Sentinel(b); }

private:
    // The default and nullopt constructors rely on this initializer to start out absent.
    T v_ = Absent::absent();
};

using OptionalDouble = Sentinel<double, NanAbsent>;

}  // namespace bq::data
