// Exception: an error with a code, an inner error, the call stack of its creation and optional data.
#pragma once

#include <map>
#include <source_location>
#include <string>
#include <string_view>

#include "base/error.h"

namespace exception {

// Data attached to an exception, printed as "map[k:v ...]". The values are kept in their text form.
using Data = std::map<std::string, std::string>;

// Printed with Verb::S as the code and a line break, with Verb::V as the code, the data, the creating
// statement's stack line and the inner error's V form, and with Verb::PlusV as all of that with every
// stack line and the inner error's PlusV form.
class Exception : public common::ErrorValue {
public:
    // The code: an exception is known by it.
    std::string Error() const override = 0;
    // The attached data; none for exceptions made by New.
    virtual const Data* GetData() const = 0;
    virtual std::string GetErrorCode() const = 0;
    // The wrapped error; a "no error" Error when there is none.
    virtual common::Error GetInnerError() const = 0;
};

// A new exception with code and inner error (which may be none), the stack captured at the calling
// statement, and no data.
common::Error New(std::string code, common::Error inner = {},
                  std::source_location loc = std::source_location::current());

// The same with data attached.
common::Error NewWithData(std::string code, common::Error inner, Data data,
                          std::source_location loc = std::source_location::current());

// The "namespace::Type::function" part of a compiler's or demangler's function signature.
std::string QualifiedFunctionName(std::string_view signature);

}  // namespace exception
