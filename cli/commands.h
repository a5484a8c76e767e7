#pragma once

#include "moneyslots.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The commands of vcaredit-cli, each on its parsed arguments; each returns
// its exit code and prints through report.
namespace cli {

class Report;

// The amounts of each save in turn; a save that cannot be shown is reported
// in its place and the rest are still shown.
[[nodiscard]] int Show(Report& report, std::span<const std::string> files);

// The text given for each company, in table order; none where none was given.
using AmountTexts = std::array<std::optional<std::string>, app::kCompanies.size()>;

// An amount text judged by the money field's rules, as a terminal shows it: a
// number of the field's forms outside 0..99999999, however long, gets the
// range message; a text that is no number the conversion message, with the
// text cut after 20 characters.
[[nodiscard]] app::CheckedMoney CheckAmount(std::string_view text);

// Sets the amounts given on each save in turn, each under its own writer
// lock with its own copies; a dry run writes nothing.
[[nodiscard]] int Set(Report& report, const std::vector<std::string>& files,
                      const AmountTexts& texts, bool dryRun);

// The copies of save: its .BAK, then the history's, oldest first.
[[nodiscard]] int Backups(Report& report, const std::string& save);

// Puts the copy id back over save, keeping the save as it was in the history.
[[nodiscard]] int Restore(Report& report, const std::string& save, const std::string& id);

} // namespace cli
