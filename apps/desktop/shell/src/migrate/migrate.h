// Carry-over from earlier builds: the data folder "Ovist" moved into "Halvane" once, the web
// view's stored preferences copied from the earlier identifier's profile, and the report of both
// in data-move.log. Blocking; start-up only.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace ovist_desktop::migrate {

struct Moved {
  std::string name;
};
struct Copied {
  std::string name;
};
struct Left {
  std::string name;
  std::string reason;
};
using MoveEntry = std::variant<Moved, Copied, Left>;

struct NothingToDo {};
struct Done {
  std::vector<MoveEntry> entries;
};
struct Failed {
  std::string message;
  std::vector<MoveEntry> entries;
};
using MoveOutcome = std::variant<NothingToDo, Done, Failed>;

bool has_data(const std::filesystem::path& folder);
bool essential(std::string_view name);

// The folder to use for this run: the new one, or the old one when the move failed. Reports
// into the chosen folder's data-move.log.
std::filesystem::path migrate_data_dir(const std::filesystem::path& fresh, const std::filesystem::path& old,
                                       std::chrono::milliseconds wait);
MoveOutcome move_data(const std::filesystem::path& fresh, const std::filesystem::path& old, std::chrono::milliseconds wait);
std::expected<std::vector<std::string>, std::string> movable_entries(const std::filesystem::path& folder);
std::expected<void, std::string> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);
std::expected<bool, std::string> same_contents(const std::filesystem::path& a, const std::filesystem::path& b);
std::expected<void, std::string> remove_path(const std::filesystem::path& path);
std::vector<MoveEntry> undo_moves(const std::filesystem::path& fresh, const std::filesystem::path& old, const std::vector<MoveEntry>& entries);

std::string entry_line(const MoveEntry& e);
std::vector<std::string> report_lines(const std::filesystem::path& fresh, const std::filesystem::path& old, const MoveOutcome& outcome);
// Each line to standard error, then appended to logs/data-move.log of the data directory.
void write_log(const std::filesystem::path& data_dir, const std::vector<std::string>& lines);

// The web view's local storage from the earlier identifier's profile folder, before the new
// one's profile ever ran: none or one report line.
std::vector<std::string> copy_ui_preferences(const std::filesystem::path& local_data, std::string_view identifier,
                                             std::string_view earlier_identifier);

}  // namespace ovist_desktop::migrate
