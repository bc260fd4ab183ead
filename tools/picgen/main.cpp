// picgen: draws a picture from its description and writes the C++ that embeds it.
//
//   picgen --input recfill.pic --name recfill --bytes 64000
//          --source recfill.cpp --header art/recfill.h --include art/recfill.h
//          [--png recfill.png --png-look plan|look --png-scale 3]
//
// A description is one command a line ('#' comments), for example:
//
//   size 320 200                          picture size
//   background 255                        index of undrawn pixels
//   text 25 26 1 "ALL CAPS"               small face, one index for the run
//   next 1                                counting starts here
//   type 33 33 "a {group}| [0:hidden]"    one index per character, {} shares one,
//                                         | is a pause, [I:...] is drawn in index I
//   last 185                              check the count
//   logo 34 39 263 150 1 "IRON LOTUS"     heavy capitals filling the box
//   rect / line X0 Y0 X1 Y1 I             shapes; crack X0 Y0 X1 Y1 I SEED, a jagged line
//   preview 1-201 56 56 56                colours of the look preview
//
// The full format is documented in tools/picgen/description.h and docs/pictures.md.
// A fault in a description goes to standard error as "<file>:<line>: error: ..." with
// exit code 1; other failures also exit with 1, and a bad command line with CLI11's code.

#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/picgen/description.h"
#include "tools/picgen/output.h"
#include "tools/picgen/render.h"

namespace {

using namespace demopack::picgen;

constexpr std::size_t kMaxDescriptionBytes = 1 << 20;

struct Options {
  std::string input;
  std::string name;
  std::size_t bytes = 0;
  std::string source;
  std::string header;
  std::string include;
  std::string png;
  std::string png_look = "look";
  int png_scale = 2;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OutputError("cannot read " + path);
  std::string text;
  char buffer[4096];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxDescriptionBytes)
      throw OutputError(path + " is too large for a description");
  }
  return text;
}

// Writes only when the content changed, so unchanged pictures do not recompile.
void WriteIfChanged(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream old;
      old << in.rdbuf();
      if (old.str() == text) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw OutputError("cannot write " + path);
}

int Run(const Options& options) {
  const std::string text = ReadWhole(options.input);
  Description description;
  try {
    description = ParseDescription(text);
  } catch (const DescriptionError& error) {
    std::cerr << options.input << ":" << error.line() << ": error: " << error.message() << "\n";
    return 1;
  }
  const Canvas canvas = Render(description);
  if (!options.name.empty()) {
    if (!IsArrayName(options.name))
      throw OutputError("'" + options.name + "' cannot name an array");
    const std::size_t count = options.bytes != 0 ? options.bytes : canvas.pixels.size();
    const std::vector<Index> bytes = CutPicture(canvas, description.background, count);
    const std::string include = options.include.empty() ? options.header : options.include;
    if (!options.header.empty()) {
      WriteIfChanged(options.header, HeaderText(options.name, bytes.size(), options.input));
    }
    if (!options.source.empty()) {
      WriteIfChanged(options.source, SourceText(options.name, bytes, include, options.input));
    }
  }
  if (!options.png.empty()) {
    const PreviewPalette palette =
        options.png_look == "plan" ? PlanPalette(description.background) : LookPalette(description);
    WritePreviewPng(options.png, canvas, palette, options.png_scale);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Draws a demopack picture from its description"};
  Options options;
  app.add_option("--input", options.input, "picture description")->required();
  app.add_option("--name", options.name, "name of the array in demopack::art");
  app.add_option("--bytes", options.bytes, "how many bytes of the picture to embed");
  app.add_option("--source", options.source, "C++ source to write");
  app.add_option("--header", options.header, "header to write");
  app.add_option("--include", options.include, "how the source includes the header");
  app.add_option("--png", options.png, "PNG preview to write");
  app.add_option("--png-look", options.png_look, "preview colours: look or plan")
      ->check(CLI::IsMember({"look", "plan"}));
  app.add_option("--png-scale", options.png_scale, "preview pixel size")->check(CLI::Range(1, 8));
  CLI11_PARSE(app, argc, argv);
  try {
    return Run(options);
  } catch (const std::exception& error) {
    std::cerr << "picgen: error: " << error.what() << "\n";
    return 1;
  }
}
