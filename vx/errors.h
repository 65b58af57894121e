#pragma once
// Errors come from catalogues: one row per error (class, id, message template, number of
// arguments), each class the same VxCataloguedError of its row. A constructed error writes
// itself to the log; copies do not.
#include <type_traits>

#include "vx/exception.h"
#include "vx/export.h"

template <class Entry>
class VX_EXPORT VxCataloguedError : public VxException {
public:
    template <class... Args, class = std::enable_if_t<sizeof...(Args) == Entry::arguments>>
    VxCataloguedError(const char* file, int line, const Args&... args) : VxException(file, line, VxString(args)...) {
        logException();
    }
    VxCataloguedError(const VxCataloguedError&) = default;
    const char* errorId() const override { return Entry::id; }
    const char* messageTemplate() const override { return Entry::text; }
};

#define VX_DECLARE_ERROR(Name, Id, Text, Arguments)                                           \
    struct VX_EXPORT VxX##Name##Entry {                                                       \
        static constexpr const char* id = Id;                                                 \
        static constexpr const char* text = Text;                                             \
        static constexpr int arguments = Arguments;                                           \
    };                                                                                        \
    using VxX##Name = VxCataloguedError<VxX##Name##Entry>;

// The errors the engine core raises.
#define VX_CORE_ERRORS(X)                                                                     \
    X(XmlTypeConversionFailed, "XmlTypeConversionFailed", "Type conversion failed", 0)        \
    X(XmlRequiredValueMissing, "XmlRequiredValueMissing", "RequiredValueMissing", 0)          \
    X(ReadOnly, "ReadOnly", "The $1 is read-only.", 1)                                        \
    X(ConfigurationError, "ConfigurationError", "$1", 1)

VX_CORE_ERRORS(VX_DECLARE_ERROR)
