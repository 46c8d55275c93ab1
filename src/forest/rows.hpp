#pragma once
// The inputs of training and prediction: a row of descriptors, and a list of
// rows (ragged: each row is checked where it is read).

#include <vector>

namespace vesko {

using Row = std::vector<double>;
using Rows = std::vector<Row>;

}  // namespace vesko
