// Fields of the packed shared records sit at unaligned offsets. Test assertions take their
// arguments by reference, so they are handed a copy.
#pragma once

namespace isopumptest {

template <typename T>
T Copy(T value) {
    return value;
}

}  // namespace isopumptest
