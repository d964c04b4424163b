#pragma once

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>

template <class T>
struct IsStdOptional : std::false_type
{
};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type
{
};

// The value of one column in a value holder or a copyWith argument: either
// absent (leave the column alone / take its default), or present with a value.
// For a nullable column T is std::optional<...>, so "present and null" is a
// value of its own and differs from absent.
template <class T>
class ColumnValue
{
public:
    ColumnValue() = default; // absent

    // Present with a value; implicit so that `holder.title = QString(...)` and
    // designated initializers read naturally.
    template <class U>
        requires(std::constructible_from<T, U &&> && !std::same_as<std::remove_cvref_t<U>, ColumnValue>
                 && !std::same_as<std::remove_cvref_t<U>, std::nullopt_t>)
    ColumnValue(U &&value)
        : _present(true)
        , _value(std::forward<U>(value))
    {
    }

    // Present and null; only for nullable columns.
    ColumnValue(std::nullopt_t)
        requires IsStdOptional<T>::value
        : _present(true)
        , _value(std::nullopt)
    {
    }

    static ColumnValue absent() { return ColumnValue(); }

    bool present() const { return _present; }
    // Only meaningful when present.
    const T &value() const { return _value; }

    // Two column values are equal when both are absent, or both are present
    // with equal values.
    bool operator==(const ColumnValue &other) const
    {
        if (_present != other._present)
            return false;
        return !_present || _value == other._value;
    }

private:
    bool _present = false;
    T _value{};
};
