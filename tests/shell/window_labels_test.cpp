#include "shell/window_labels.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/app_config.h"

namespace brivel {
namespace {

// The pages the web build makes: the keys of PAGES in web/config/pages.ts ("index" makes
// index.html), each with the page module it loads.
std::map<std::string, std::string> built_pages() {
  std::ifstream in(std::string(BRIVEL_SOURCE_DIR) + "/web/config/pages.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const auto open = all.find("PAGES = {");
  const auto close = all.find('}', open);
  std::map<std::string, std::string> pages;
  if (open == std::string::npos || close == std::string::npos) return pages;
  const std::string body = all.substr(open, close - open);
  // One "key: 'page'," a line (std::regex is avoided: GCC 12 warns inside its own header).
  std::istringstream lines(body.substr(body.find('{') + 1));
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    const auto quote = line.find('\'', colon == std::string::npos ? 0 : colon);
    const auto end = quote == std::string::npos ? quote : line.find('\'', quote + 1);
    if (colon == std::string::npos || end == std::string::npos) continue;
    const auto key_start = line.find_first_not_of(" \t");
    pages[line.substr(key_start, colon - key_start)] = line.substr(quote + 1, end - quote - 1);
  }
  return pages;
}

// Every window the shell makes has one of the labels and loads a page the web build makes, one
// window per page: a label or a page renamed on one side only fails here.
TEST(WindowLabels, EachWindowLoadsAPageTheWebBuilds) {
  const auto pages = built_pages();
  ASSERT_EQ(pages.size(), 6u) << "web/config/pages.ts unread or changed";
  const std::set<std::string> labels = {kLibraryWindow,  kRecorderWindow, kAreaPickerWindow,
                                        kAreaFrameWindow, kCameraWindow,   kAnnotationWindow};
  const AppConfig config = generated_context();
  std::set<std::string> windows, loaded;
  for (const WindowConfig& w : config.windows) {
    windows.insert(w.label);
    ASSERT_EQ(w.page.front(), '/') << w.label;
    ASSERT_GT(w.page.size(), 6u) << w.label;
    ASSERT_EQ(w.page.substr(w.page.size() - 5), ".html") << w.label;
    const std::string file = w.page.substr(1, w.page.size() - 6);
    EXPECT_TRUE(pages.count(file)) << w.label << " loads " << w.page << ", which the web build does not make";
    loaded.insert(file);
  }
  EXPECT_EQ(windows, labels);
  EXPECT_EQ(config.windows.size(), labels.size());
  EXPECT_EQ(loaded.size(), pages.size());
  // The library window is the index page and loads the library's page module.
  const WindowConfig* library = find_window_config(config, kLibraryWindow);
  ASSERT_TRUE(library);
  EXPECT_EQ(library->page, "/index.html");
  EXPECT_EQ(pages.at("index"), "library");
}

}  // namespace
}  // namespace brivel
