// The built-in fullscreen-program denylist.
#include "recorder/games/denylist.h"

namespace ovist_recorder::fullscreen {
namespace {

// Holds the default denylist as one TOML constant and hands out a view of it, which load_denylist
// parses. Each [[group]] becomes one DenylistGroup and needs a `name`, although the groups serve
// only to order the text, since their entries are merged into common sets. Entries may be written
// in their usual capitals, as parsing normalises them: "Taskmgr" is stored as "taskmgr". Only a
// final ".exe" is dropped, so an entry "a.bin" keeps its ending. The raw string takes quotes
// literally and ends at the closing delimiter with its `toml` tag, which must not occur inside the
// text.
constexpr std::string_view kText = R"toml(# Programs that run fullscreen without being games. "Clip any fullscreen game" never takes them.
# Matching: an executable's file name, trimmed, lower-cased, with one ".exe" dropped, must equal
# an entry of `exes` whole; a file whose extension is listed in `extensions` is denied wherever
# it lies. Games that the catalog or a launcher knows are recognised before this list is read.

[[group]]
name = "Desktop shell and system"
exes = ["explorer", "ShellExperienceHost", "StartMenuExperienceHost", "SearchHost", "SearchApp", "LockApp",
        "LogonUI", "TextInputHost", "ApplicationFrameHost", "dwm", "Taskmgr", "SystemSettings", "Magnify",
        "SnippingTool", "ScreenClippingHost", "consent", "GameBar", "GameBarFTServer", "XboxPcApp",
        "WindowsTerminal", "conhost", "cmd", "powershell", "pwsh", "wallpaper32", "wallpaper64", "Lively",
        "NVIDIA Overlay", "RadeonSoftware", "AMDRSServ"]
extensions = ["scr"]

[[group]]
name = "Browsers"
exes = ["chrome", "msedge", "msedgewebview2", "firefox", "opera", "brave", "arc", "vivaldi", "iexplore",
        "librewolf", "waterfox", "zen", "thorium", "chromium", "yandex"]

[[group]]
name = "Media players and video apps"
exes = ["vlc", "mpc-hc", "mpc-hc64", "mpc-be", "mpc-be64", "mpv", "PotPlayer", "PotPlayerMini", "PotPlayerMini64",
        "KMPlayer", "KMPlayer64X", "wmplayer", "Video.UI", "Microsoft.Media.Player", "Netflix", "WWAHost",
        "DisneyPlus", "PrimeVideo", "Hulu", "Plex", "Plex HTPC", "Kodi", "Stremio", "Jellyfin Media Player",
        "Spotify", "iTunes", "AppleTV", "Photos", "PhotosApp", "Microsoft.Photos"]

[[group]]
name = "Office and PDF"
exes = ["WINWORD", "EXCEL", "POWERPNT", "ONENOTE", "OUTLOOK", "olk", "MSACCESS", "MSPUB", "VISIO", "soffice",
        "soffice.bin", "AcroRd32", "Acrobat", "FoxitPDFReader", "FoxitPDFEditor", "SumatraPDF", "PDFXEdit",
        "Notepad", "notepad++", "Code", "Obsidian", "Notion"]

[[group]]
name = "Remote desktop, streaming viewers and virtual machines"
exes = ["mstsc", "msrdc", "parsecd", "parsec", "Moonlight", "steamlink", "AnyDesk", "TeamViewer", "rustdesk",
        "vmconnect", "vmware", "vmware-vmx", "VirtualBoxVM", "GeForceNOW", "chrome_remote_desktop_host",
        "remoting_desktop"]

[[group]]
name = "Video editors and streaming"
exes = ["Resolve", "Adobe Premiere Pro", "AfterFX", "vegas", "vegas180", "vegas190", "vegas200", "vegas210",
        "vegas220", "shotcut", "kdenlive", "openshot-qt", "CapCut", "Clipchamp", "Filmora", "HitFilm", "obs",
        "obs32", "obs64", "Streamlabs OBS", "Streamlabs Desktop", "XSplit.Core", "PRISMLiveStudio"]

[[group]]
name = "Chat and calls"
exes = ["Discord", "DiscordPTB", "DiscordCanary", "Zoom", "ms-teams", "Teams", "Slack", "Telegram", "WhatsApp"]

[[group]]
name = "Launchers and Halvane"
exes = ["halvane", "ovist-recorder", "steam", "steamwebhelper", "EpicGamesLauncher", "RiotClientServices",
        "RiotClientUx", "Battle.net", "EADesktop", "Origin", "GalaxyClient", "UbisoftConnect", "upc",
        "Playnite.FullscreenApp", "Playnite.DesktopApp"]

[[group]]
name = "Linux desktop programs"
exes = ["firefox-esr", "totem", "eog", "evince", "gnome-terminal", "remmina", "xfreerdp"]
)toml";

}  // namespace

// The view points at a constant with static storage, so callers may keep it for the life of the
// program without copying the text. An edit to the text must still parse as TOML and match the
// records in the reader, because load_denylist aborts on any parse or read error. That makes a
// syntax slip in the list show up when it is loaded, not when it is compiled.
std::string_view builtin_denylist_text() { return kText; }

}  // namespace ovist_recorder::fullscreen
