#pragma once

#include <cctype>
#include <string>

namespace klarinto {

// A row's readable name as a GoogleTest parameter name: every character that is not a letter or
// digit becomes '_'. For INSTANTIATE_TEST_SUITE_P over tables whose rows have a `name`.
struct RowTestName {
    template <typename Info>
    std::string operator()(const Info &info) const
    {
        std::string name = info.param.name;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    }
};

} // namespace klarinto
