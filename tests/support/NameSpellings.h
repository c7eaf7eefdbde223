#pragma once
// One table of names as stored, as every place a name leaves the application spells it (the
// tool's output, the Dock's menu, the status menu, notices), and the file name an export proposes
// for it. Each place's suite runs the whole table through that place; the tool also takes back
// every spelling it prints.
#include <string>
#include <vector>

namespace tarnwick::testing {

struct NameSpelling {
    std::string stored;
    std::string spelled;  // reordering marks and control characters written out, all else as stored
    std::string fileName; // what "Export as JSON" proposes
};

inline const std::vector<NameSpelling>& nameSpellings()
{
    static const std::vector<NameSpelling> names{
        {"C:\\temp\\x", "C:\\temp\\x", "C--temp-x.json"},
        {"\\\\server\\share \\n", "\\\\server\\share \\n", "--server-share -n.json"},
        {"Report \u202Efdp.exe", "Report \\u202Efdp.exe", "Report fdp.exe.json"},
        {"\u2067Trips\u2069 typed \\u202E", "\\u2067Trips\\u2069 typed \\\\u202E", "Trips typed -u202E.json"},
        {"Home/Work: A/B", "Home/Work: A/B", "Home-Work- A-B.json"},
        {"\x1B]0;owned\x07 bell", "\\u001B]0;owned\\u0007 bell", "]0;owned bell.json"},
        {"line\nbreak\ttab", "line\\u000Abreak\\u0009tab", "linebreaktab.json"},
        {"<b>Work</b> & R&amp;D", "<b>Work</b> & R&amp;D", "<b>Work<-b> & R&amp;D.json"},
        {"..", "..", "DockPreset.json"},
        {".hidden", ".hidden", "hidden.json"},
    };
    return names;
}

} // namespace tarnwick::testing
