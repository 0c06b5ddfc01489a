// The board's page, HTML, CSS and JavaScript, built into the program from cli/board/page: nothing
// is fetched from elsewhere, so that it works on a floor without internet.
#pragma once

#include <optional>
#include <string_view>

struct PageFile {
    std::string_view body;
    std::string_view content_type;
};

// The file served at `path` ("/", "/board.js"), if there is one.
std::optional<PageFile> board_page_file(std::string_view path);
