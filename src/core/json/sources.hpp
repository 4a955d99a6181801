/*
 * Both sources act as a pull parser driven by the codec. record and sequence first look at the
 * current value, then give a visitor a cursor that steps through elements or keys. TextSource uses
 * up characters of a TextReader as it goes, so its calls must follow the order in which the text
 * lays out the values. BufferedSource instead moves the pointer cur_ over a Value that is already
 * parsed. Its cursors point cur_ at each element or member before it is read, so every read sees
 * only what the last cursor step selected.
 */
#pragma once
// The two places a record is read from, behind one set of operations: the
// text (every failure gets the position where the reader stopped) and a
// value taken in whole (failures have no position). The reading rules
// themselves live once, in codec.hpp.

#include "core/json/text_reader.hpp"
#include "core/json/texts.hpp"
#include "core/json/value.hpp"

#include <string>
#include <string_view>

namespace tiffelo::json {

class TextSource {
public:
    explicit TextSource(TextReader& reader) : r_(reader) {}

    struct SeqCursor {
        TextReader& r;
        // This flag is handed to the reader on every step, which lets the reader tell the first
        // element, with no comma before it, from the ones that follow.
        bool first = true;
        Result<bool, JsonError> next() { return r.next_element(first); }
    };
    struct MapCursor {
        TextReader& r;
        bool first = true;
        Result<std::optional<std::string_view>, JsonError> next_key() { return r.next_key(first); }
        // This call uses up only the colon between key and value; the field's value is then read
        // by the codec. skip_value uses up the colon and the value together.
        Status value() { return r.colon(); }
        Status skip_value() {
            if (auto st = r.colon(); !st) return st;
            return r.skip_value();
        }
    };

    Status string(std::string& out) {
        auto c = r_.peek_after_ws();
        // When the input ends where a value was due, the error takes the peeked position.
        if (!c) return fail(r_.peek_error(syntax::eof_value));
        if (*c != '"') return fail(r_.invalid_type("a string"));
        // The opening quote is used up here, so r_.string() starts reading after it.
        r_.eat();
        auto s = r_.string();
        if (!s) return fail(std::move(s).error());
        out.assign(*s);
        return {};
    }

    Status boolean(bool& out) {
        auto c = r_.peek_after_ws();
        if (!c) return fail(r_.peek_error(syntax::eof_value));
        if (*c != 't' && *c != 'f') return fail(r_.invalid_type("a boolean"));
        r_.eat();
        // The first letter decides the value, and ident then demands the rest of the word, so
        // "tru" or "tx" fails.
        out = *c == 't';
        return r_.ident(out ? "rue" : "alse");
    }

    Status number(Number& out, std::string_view expected) {
        auto c = r_.peek_after_ws();
        if (!c) return fail(r_.peek_error(syntax::eof_value));
        // A leading minus is used up here, and the digits are read with positive false. Anything
        // that is neither a minus nor a digit is a type error that names `expected`, for example
        // "u32".
        bool positive = *c != '-';
        if (positive && !(*c >= '0' && *c <= '9')) return fail(r_.invalid_type(expected));
        if (!positive) r_.eat();
        auto n = r_.number(positive);
        if (!n) return fail(std::move(n).error());
        out = *n;
        return {};
    }

    // Reads a null when one stands next.
    Result<bool, JsonError> null() {
        // Nothing is used up when anything else stands next, including the end of input. The
        // caller then reads the value itself and reports any missing value.
        if (r_.peek_after_ws() != 'n') return false;
        r_.eat();
        if (auto st = r_.ident("ull"); !st) return fail(std::move(st).error());
        return true;
    }

    // Range errors from the codec's narrowing have no position; the reader's fix gives them the
    // place where reading stopped.
    Status locate(Status status) const { return r_.fix(std::move(status)); }

    template <class OnSeq, class OnMap>
    Status record(std::string_view expecting, OnSeq&& on_seq, OnMap&& on_map) {
        auto c = r_.peek_after_ws();
        if (!c) return fail(r_.peek_error(syntax::eof_value));
        // An array goes to the sequence visitor and an object to the map visitor; any other value
        // is a type error that names the record.
        if (*c == '[') {
            SeqCursor cursor{r_};
            return container(on_seq, cursor, [&] { return r_.end_array(); });
        }
        if (*c == '{') {
            MapCursor cursor{r_};
            return container(on_map, cursor, [&] { return r_.end_object(); });
        }
        return fail(r_.invalid_type(expecting));
    }

    template <class OnSeq>
    Status sequence(OnSeq&& on_seq) {
        auto c = r_.peek_after_ws();
        if (!c) return fail(r_.peek_error(syntax::eof_value));
        if (*c != '[') return fail(r_.invalid_type("a sequence"));
        SeqCursor cursor{r_};
        return container(on_seq, cursor, [&] { return r_.end_array(); });
    }

private:
    // The visit's own failure wins over the closing one; the position is
    // taken after the closing bracket was looked for.
    template <class Visit, class Cursor, class End>
    Status container(Visit& visit, Cursor& cursor, End end) {
        // enter runs before the bracket is used up, and its failure is returned as it is. leave
        // runs after the visit whether or not the visit worked, so each enter past this point is
        // paired with a leave.
        if (auto st = r_.enter(); !st) return st;
        r_.eat();
        Status st = visit(cursor);
        r_.leave();
        Status closed = end();
        if (st && !closed) st = std::move(closed);
        return r_.fix(std::move(st));
    }

    TextReader& r_;
};

class BufferedSource {
public:
    // With `take`, texts are moved out of the value instead of copied.
    BufferedSource(Value& value, bool take) : cur_(&value), take_(take) {}

    struct SeqCursor {
        BufferedSource& s;
        Array& items;
        std::size_t count = 0;
        Result<bool, JsonError> next() {
            // Once every item has been handed out, next returns false and count equals
            // items.size(); sequence_of compares count afterwards.
            if (count == items.size()) return false;
            s.cur_ = &items[count++];
            return true;
        }
    };
    struct MapCursor {
        BufferedSource& s;
        Object& members;
        std::size_t index = 0;
        Result<std::optional<std::string_view>, JsonError> next_key() {
            // Keys come back in stored order, and a repeated key comes back twice, so the codec's
            // duplicate check still applies.
            if (index == members.size()) return std::optional<std::string_view>{};
            return std::optional<std::string_view>(members[index++].first);
        }
        Status value() {
            // next_key has already advanced index, so index - 1 is the member whose key was just
            // returned; value is only valid right after next_key.
            s.cur_ = &members[index - 1].second;
            return {};
        }
        // There is nothing to skip: the next next_key simply passes over the member.
        Status skip_value() { return {}; }
    };

    Status string(std::string& out) {
        auto* s = std::get_if<std::string>(&cur_->data);
        if (!s) return found_instead("a string");
        // Moving leaves the Value's text emptied out, which is why read_buffered reads from a
        // copy.
        if (take_) out = std::move(*s);
        else out = *s;
        return {};
    }

    Status boolean(bool& out) {
        auto* b = std::get_if<bool>(&cur_->data);
        if (!b) return found_instead("a boolean");
        out = *b;
        return {};
    }

    Status number(Number& out, std::string_view expected) {
        if (auto* u = std::get_if<std::uint64_t>(&cur_->data)) {
            // Each case fills only its own slot of Number, and the other slots stay zero.
            out = {Number::Kind::Unsigned, *u, 0, 0};
        } else if (auto* i = std::get_if<std::int64_t>(&cur_->data)) {
            out = {Number::Kind::Signed, 0, *i, 0};
        } else if (auto* f = std::get_if<double>(&cur_->data)) {
            out = {Number::Kind::Float, 0, 0, *f};
        } else {
            return found_instead(expected);
        }
        return {};
    }

    // Unlike the text source nothing is used up, and a null leaves cur_ where it is.
    Result<bool, JsonError> null() { return std::holds_alternative<Null>(cur_->data); }

    Status locate(Status status) const { return status; }

    template <class OnSeq, class OnMap>
    Status record(std::string_view expecting, OnSeq&& on_seq, OnMap&& on_map) {
        if (auto* items = std::get_if<Array>(&cur_->data)) return sequence_of(*items, on_seq);
        if (auto* members = std::get_if<Object>(&cur_->data)) {
            MapCursor cursor{*this, *members};
            // The map visitor sees every member, unknown ones too; it passes over them by not
            // calling value.
            return on_map(cursor);
        }
        return found_instead(expecting);
    }

    template <class OnSeq>
    Status sequence(OnSeq&& on_seq) {
        if (auto* items = std::get_if<Array>(&cur_->data)) return sequence_of(*items, on_seq);
        return found_instead("a sequence");
    }

private:
    // Elements left over after the visit are refused.
    template <class OnSeq>
    Status sequence_of(Array& items, OnSeq& on_seq) {
        SeqCursor cursor{*this, items};
        if (auto st = on_seq(cursor); !st) return st;
        // A 3-field record given [1,2,3,4] steps through three items, leaving count at 3, below
        // the size of 4, so the read fails on length. A failed visit returns earlier, before any
        // leftovers are checked.
        if (cursor.count < items.size())
            return fail(JsonError{invalid_length(items.size(), elements_in_sequence(cursor.count)), std::nullopt});
        return {};
    }

    Status found_instead(std::string_view expected) const {
        // The error names what was really found, by passing the current value to unexpected_value.
        return fail(JsonError{invalid_type(unexpected_value(*cur_), expected), std::nullopt});
    }

    // cur_ starts at the constructor's value and is only pointed at elements or members inside it.
    Value* cur_;
    bool take_;
};

}  // namespace tiffelo::json
