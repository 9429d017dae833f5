// Carries out a transfer plan: creates the folders, copies the files one after another with a
// progress display each ("[3/12]" when there are several), and closes with a summary.
#pragma once

#include <string>

#include "progress_view.h"
#include "transfer_plan.h"

namespace cli {

// Empty on success, else the first failure's message (the files after it are not copied).
std::string run_transfer_plan(const TransferPlan& plan, ProgressView::Style style);

}  // namespace cli
