#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "quarnel/plugins/builtin/brantel.hpp"
#include "support/fixtures.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace detail = quarnel::plugins::builtin::brantel::detail;
using quarnel::testing::TempDir;

// Concatenates times copies of unit, as in repeated("\r\n", 1500) for 3000 bytes making 1500
// characters.
std::string repeated(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// --- Suffix and stem of a file name --------------------------------------------------------

struct NameCase {
  std::string name;
  std::string suffix;
  std::string stem;
};

// The suffix starts at the last dot that is neither the first nor the last character, and it keeps
// its case. A leading dot alone (".bashrc") gives no suffix. A trailing dot gives no suffix and
// stays in the stem. "GPL-3.0-or-later" shows the dot need not come before a short ending.
TEST(BrantelFileName, SplitsAtTheLastInnerDot) {
  const std::vector<NameCase> cases = {
      {"MIT.txt", ".txt", "MIT"},
      {"archive.tar.gz", ".gz", "archive.tar"},
      {"main.PY", ".PY", "main"},
      {".bashrc", "", ".bashrc"},
      {".config.yml", ".yml", ".config"},
      {"Makefile", "", "Makefile"},
      {"GPL-3.0-or-later", ".0-or-later", "GPL-3"},
      {"trailing.", "", "trailing."},
      {"..", "", ".."},
      {"", "", ""},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(detail::file_suffix(c.name), c.suffix) << c.name;
    EXPECT_EQ(detail::file_stem(c.name), c.stem) << c.name;
  }
}

// --- License text detection ----------------------------------------------------------------

struct DetectCase {
  std::string label;
  std::string content;
  std::optional<std::string> spdx_id;
};

TEST(BrantelDetectSpdx, FirstMatchingTableEntryNamesTheLicense) {
  // "MIT License" comes first in the text, yet Apache-2.0 is named, so table order decides and not
  // position in the text. Matching ignores case. The GNU patterns span line breaks, but the
  // Apache, BSD-3, EUPL and CC0 ones do not. The dot in a version is literal ("1x2" and "2-0"
  // fail). The AGPL title wins over a GPL title after it.
  const std::vector<DetectCase> cases = {
      {"earlier entry wins", "MIT License\nApache License, Version 2.0\n", "Apache-2.0"},
      {"apache across lines", "Apache License\nVersion 2.0\n", std::nullopt},
      {"mit lower case", "the mit license\n", "MIT"},
      {"mit permission", "Permission is hereby granted, free of charge", "MIT"},
      {"gpl3 across lines", "gnu general public license\n\n\nversion 3, 29 June 2007",
       "GPL-3.0-only"},
      {"agpl3 alone", "GNU AFFERO GENERAL PUBLIC LICENSE\nVersion 3\nGNU GENERAL PUBLIC LICENSE",
       "AGPL-3.0-only"},
      {"gpl2", "GNU GENERAL PUBLIC LICENSE\nVersion 2, June 1991", "GPL-2.0-only"},
      {"agpl3", "GNU AFFERO GENERAL PUBLIC LICENSE\nVersion 3, 19 November 2007", "AGPL-3.0-only"},
      {"lgpl3", "GNU LESSER GENERAL PUBLIC LICENSE\n Version 3, 29 June 2007", "LGPL-3.0-only"},
      {"bsd3 name", "The BSD 3-Clause License", "BSD-3-Clause"},
      {"bsd3 one line", "Redistribution and use, given these three conditions", "BSD-3-Clause"},
      {"bsd3 across lines", "Redistribution and use\nunder three conditions", std::nullopt},
      {"bsd2 name", "BSD 2-Clause License", "BSD-2-Clause"},
      {"bsd2 simplified", "the simplified bsd license", "BSD-2-Clause"},
      {"eupl licence", "European Union Public Licence v. 1.2", "EUPL-1.2"},
      {"eupl license", "EUROPEAN UNION PUBLIC LICENSE version 1.2", "EUPL-1.2"},
      {"eupl version on next line", "European Union Public Licence\nv. 1.2", std::nullopt},
      {"eupl dot is literal", "European Union Public Licence v. 1x2", std::nullopt},
      {"mpl", "Mozilla Public License Version 2.0", "MPL-2.0"},
      {"mpl dot is literal", "Mozilla Public License Version 2-0", std::nullopt},
      {"isc", "ISC License (ISC)", "ISC"},
      {"unlicense", "This is free and unencumbered software released into the public domain",
       "Unlicense"},
      {"cc0 universal", "CC0 1.0 Universal", "CC0-1.0"},
      {"cc0 zero", "Creative Commons Legal Code, Zero", "CC0-1.0"},
      {"cc0 zero across lines", "Creative Commons\nZero", std::nullopt},
      {"empty", "", std::nullopt},
      {"nothing known", "All rights reserved. Do not copy.", std::nullopt},
  };
  for (const DetectCase& c : cases) {
    EXPECT_EQ(detail::detect_spdx(c.content), c.spdx_id) << c.label;
  }
}

// A license text quotes others (the AGPL and LGPL the GPL, the MPL and EUPL all three, the GPL
// the AGPL): the license it names first is its own.
TEST(BrantelDetectSpdx, TextIsNamedAfterItsOwnLicenseNotTheOnesItQuotes) {
  // The rules shown here: the license whose own title comes first is chosen, and a quoted one is
  // not. A version with no pattern (LGPL 2.1, MPL 1.1, EUPL 1.1) gives nullopt, not the quoted
  // GPL. A mere mention rules out the named license and those it quotes, directly and in turn, but
  // not unrelated ones like BSD or ISC. A later text under the ruled-out license's own title still
  // wins.
  const std::vector<DetectCase> cases = {
      {"agpl quoting the gpl",
       "GNU AFFERO GENERAL PUBLIC LICENSE\nVersion 3\nsee the GNU General Public License,\n"
       "version 3",
       "AGPL-3.0-only"},
      {"lgpl quoting the gpl",
       "GNU LESSER GENERAL PUBLIC LICENSE\nGNU GENERAL PUBLIC LICENSE\nVersion 3", "LGPL-3.0-only"},
      {"gpl quoting the agpl",
       "GNU GENERAL PUBLIC LICENSE\nVersion 3\n13. Use with the GNU Affero General Public "
       "License.\nunder version 3 of it",
       "GPL-3.0-only"},
      {"gpl quoting the lgpl",
       "GNU GENERAL PUBLIC LICENSE\nVersion 2\nuse the GNU Lesser General Public License "
       "instead",
       "GPL-2.0-only"},
      {"mpl quoting the gnu licenses",
       "Mozilla Public License Version 2.0\nthe GNU General Public License, Version 2.0, the GNU "
       "Lesser General Public License, Version 2.1, the GNU Affero General Public License, "
       "Version 3.0",
       "MPL-2.0"},
      {"eupl quoting the gnu licenses",
       "EUROPEAN UNION PUBLIC LICENCE v. 1.2\nGNU General Public License (GPL) v. 2, v. 3\n"
       "Mozilla Public Licence (MPL) v. 2",
       "EUPL-1.2"},
      // A version the table has no pattern for is no license of the table, not the one quoted.
      {"lgpl 2.1 quoting the gpl",
       "GNU LESSER GENERAL PUBLIC LICENSE\nVersion 2.1\nthe ordinary GNU General Public License, "
       "version 2",
       std::nullopt},
      {"mpl 1.1 quoting the gpl",
       "MOZILLA PUBLIC LICENSE\nVersion 1.1\nthe GNU General Public License, Version 2",
       std::nullopt},
      {"eupl 1.1 quoting the gpl",
       "European Union Public Licence V.1.1\nGNU General Public License Version 2", std::nullopt},
      {"mpl 1.1 quoting the lgpl 3",
       "MOZILLA PUBLIC LICENSE\nVersion 1.1\nthe GNU Lesser General Public License, Version 3",
       std::nullopt},
      // A text that only mentions one of them before its own license is named by the rest of
      // the table, save the licenses that the one mentioned quotes.
      {"lgpl mentioned with the gpl, then bsd 3-clause",
       "Once under the GNU Lesser General Public License, which adds to the GNU General Public "
       "License version 2.\nBSD 3-Clause License\n",
       "BSD-3-Clause"},
      {"eupl mentioned with the mpl, then isc",
       "Once under the European Union Public Licence, which names the Mozilla Public License "
       "2.0.\nISC License\n",
       "ISC"},
      // Nor after what the licenses it quotes quote in turn: the GPL-3 quotes the AGPL.
      {"lgpl mentioned, then a gpl-3 text quoting the agpl",
       "Once under the GNU Library General Public License.\nGNU GENERAL PUBLIC LICENSE\n"
       "Version 3\n13. Use with the GNU Affero General Public License.\nunder version 3 of it",
       std::nullopt},
      {"lgpl mentioned, then a gpl-3 text in markdown quoting the agpl",
       "Once under the GNU Library General Public License.\n# GNU GENERAL PUBLIC LICENSE\n"
       "Version 3\n### 13. Use with the GNU Affero General Public License\nunder version 3 of it",
       std::nullopt},
      // Unless the file carries that license's own text, under its own title.
      {"lgpl mentioned, then an agpl-3 text quoting the gpl",
       "Once under the GNU Library General Public License.\n  GNU AFFERO GENERAL PUBLIC LICENSE\n"
       "  Version 3\nsee the GNU General Public License,\nversion 3",
       "AGPL-3.0-only"},
      {"lgpl mentioned, then an agpl-3 text in markdown quoting the gpl",
       "Once under the GNU Library General Public License.\n# GNU Affero General Public License\n\n"
       "_Version 3, 19 November 2007_\nsee the GNU General Public License,\nversion 3",
       "AGPL-3.0-only"},
      // Another license named first keeps its answer.
      {"mit naming the lgpl later",
       "MIT License\nPermission is hereby granted\nParts: GNU Lesser General Public License 2.1",
       "MIT"},
      {"apache naming the mpl later",
       "Apache License, Version 2.0\nSee also the Mozilla Public License 2.0", "Apache-2.0"},
  };
  for (const DetectCase& c : cases) {
    EXPECT_EQ(detail::detect_spdx(c.content), c.spdx_id) << c.label;
  }
}

// The reference texts every Debian system ships.
struct ReferenceText {
  // File name under /usr/share/common-licenses and the id expected for it. nullopt marks texts
  // that no table entry should name.
  std::string file;
  std::optional<std::string> spdx_id;
};

// Prints the file name when a row is shown in test output.
void PrintTo(const ReferenceText& text, std::ostream* os) { *os << text.file; }

class BrantelReferenceText : public ::testing::TestWithParam<ReferenceText> {};

TEST_P(BrantelReferenceText, IsNamedByItsOwnTextOrNotAtAll) {
  const stdfs::path file = stdfs::path("/usr/share/common-licenses") / GetParam().file;
  // Binary mode reads the bytes unchanged. A missing file skips the row instead of failing it.
  std::ifstream in(file, std::ios::binary);
  if (!in) GTEST_SKIP() << file << " is not on this system (package base-files)";
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(detail::detect_spdx(content), GetParam().spdx_id);
}

// Apache, the GPL and LGPL 3, MPL 2.0 and CC0 are named. LGPL 2 and 2.1 and MPL 1.1 have no
// pattern for their version, so the mentions they hold must not name anything.
INSTANTIATE_TEST_SUITE_P(
    CommonLicenses, BrantelReferenceText,
    ::testing::Values(ReferenceText{"Apache-2.0", "Apache-2.0"},
                      ReferenceText{"GPL-2", "GPL-2.0-only"},
                      ReferenceText{"GPL-3", "GPL-3.0-only"}, ReferenceText{"LGPL-2", std::nullopt},
                      ReferenceText{"LGPL-2.1", std::nullopt},
                      ReferenceText{"LGPL-3", "LGPL-3.0-only"},
                      ReferenceText{"MPL-1.1", std::nullopt}, ReferenceText{"MPL-2.0", "MPL-2.0"},
                      ReferenceText{"CC0-1.0", "CC0-1.0"},
                      // The three-clause text without the name, which no pattern describes.
                      ReferenceText{"BSD", std::nullopt}),
    [](const auto& info) {
      // Test names allow only letters, digits and '_', so "LGPL-2.1" becomes "LGPL_2_1", which
      // keeps it apart from "LGPL_2".
      std::string name = info.param.file;
      for (char& c : name) {
        // The cast avoids passing a negative char to isalnum, which is undefined.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// --- Header scan ---------------------------------------------------------------------------

struct HeaderCase {
  std::string label;
  std::string content;
  std::optional<std::string> spdx_id;
};

TEST(BrantelHeaderScan, ReadsTheIdentifierFromTheFirstCharacters) {
  const std::string header = "SPDX-License-Identifier: MIT\n";
  // Only the first id of an expression is taken. The id may follow on the next line, with no
  // space, or after U+3000. A '+' is kept. The marker is case-sensitive. A header starting with
  // '(' yields nothing, and scanning goes on to a later header. The window counts decoded
  // characters: a two- or four-byte character is one, a CR LF pair is one, and undecodable bytes
  // are dropped without counting.
  const std::vector<HeaderCase> cases = {
      {"expression", "// SPDX-License-Identifier: MIT OR Apache-2.0\n", "MIT"},
      {"identifier on the next line", "# SPDX-License-Identifier:\nGPL-2.0-or-later\n",
       "GPL-2.0-or-later"},
      {"no space", "SPDX-License-Identifier:BSD-3-Clause", "BSD-3-Clause"},
      {"unicode space", "SPDX-License-Identifier:\u3000ISC", "ISC"},
      {"plus sign", "SPDX-License-Identifier: GPL-2.0+", "GPL-2.0+"},
      {"marker is case-sensitive", "spdx-license-identifier: MIT\n", std::nullopt},
      {"parenthesis, then a later header",
       "SPDX-License-Identifier: (MIT OR Apache-2.0)\nSPDX-License-Identifier: Zlib\n", "Zlib"},
      {"header past the limit", repeated("x", 2048) + header, std::nullopt},
      {"header cut by the limit", repeated("x", 2048 - 28) + "SPDX-License-Identifier: Apache-2.0",
       "Apa"},
      {"cut before any identifier", repeated("x", 2048 - 25) + "SPDX-License-Identifier: MIT",
       std::nullopt},
      {"limit counts characters, not bytes", repeated("\u00e9", 2000) + header, "MIT"},
      {"undecodable bytes are dropped", repeated("\xff", 3000) + header, "MIT"},
      {"a CR LF pair is one character", repeated("\r\n", 1500) + header, "MIT"},
      {"four-byte characters up to the limit",
       repeated("\U0001F600", 2048 - 28) + "SPDX-License-Identifier: Apache-2.0", "Apa"},
      // Dropped bytes push the characters past where a first read of a few kilobytes ends: a
      // character, or a CR LF pair, is cut there and must still count once.
      {"four-byte character cut by a read",
       repeated("\xff", 8190) + repeated("\U0001F600", 2048 - 28) +
           "SPDX-License-Identifier: Apache-2.0",
       "Apa"},
      {"CR LF pair cut by a read",
       repeated("\xff", 8191) + repeated("\r\n", 2048 - 28) + "SPDX-License-Identifier: Apache-2.0",
       "Apa"},
  };
  for (const HeaderCase& c : cases) {
    // Each row gets a fresh checkout holding only main.py, so rows cannot see one another's files.
    TempDir repo;
    repo.write("main.py", c.content);
    EXPECT_EQ(detail::scan_spdx_headers(repo.path()), c.spdx_id) << c.label;
  }
}

struct PlacementCase {
  std::string path;
  bool found;
};

// Files with no suffix, .cfg and LICENSE are not read. Suffixes match in any case (NOTES.MD).
// Depth is unbounded. node_modules, .git, vendor, build and site-packages are skipped at any
// depth. .github is not skipped, and neither is "Build", so directory names match
// case-sensitively.
TEST(BrantelHeaderScan, ReadsOnlyListedSuffixesOutsideSkippedDirectories) {
  const std::vector<PlacementCase> cases = {
      {"Makefile", false},
      {".bashrc", false},
      {"setup.cfg", false},
      {"LICENSE", false},
      {"NOTES.MD", true},
      {"src/lib.rs", true},
      {"a/b/c/d/deep.hpp", true},
      {"node_modules/pkg/index.js", false},
      {".git/hooks/hook.sh", false},
      {"src/vendor/lib/x.go", false},
      {"pkg/build/gen.py", false},
      {"site-packages/mod.py", false},
      {".github/workflows/ci.yml", true},
      {"Build/gen.py", true},
  };
  for (const PlacementCase& c : cases) {
    TempDir repo;
    repo.write(c.path, "SPDX-License-Identifier: MIT\n");
    EXPECT_EQ(detail::scan_spdx_headers(repo.path()).has_value(), c.found) << c.path;
  }
}

// Where the checkout lives is no part of it: only names below the checkout are skipped.
TEST(BrantelHeaderScan, SkippedNamesCountOnlyBelowTheCheckout) {
  // Each place holds names like build, target, node_modules or .git above the checkout. main.py
  // must still be found whether the checkout is given directly, through "..", or as "." and the
  // empty path from inside it. The place's own build/gen.py (Zlib) stays skipped.
  for (const std::string place :
       {"src/tool", "build/tool", "home/build/tool", "var/target/tool", "node_modules/.git/tool"}) {
    SCOPED_TRACE(place);
    TempDir root;
    root.write(place + "/main.py", "SPDX-License-Identifier: MIT\n");
    root.write(place + "/build/gen.py", "SPDX-License-Identifier: Zlib\n");
    EXPECT_EQ(detail::scan_spdx_headers(root / place), "MIT");
    EXPECT_EQ(detail::scan_spdx_headers(root / place / ".." / stdfs::path(place).filename()),
              "MIT");
    const quarnel::testing::WorkingDirectory inside(root / place);
    EXPECT_EQ(detail::scan_spdx_headers("."), "MIT");
    EXPECT_EQ(detail::scan_spdx_headers(""), "MIT");
  }
  // Below the checkout the names still hide what they hold.
  TempDir root;
  root.write("tool/build/gen.py", "SPDX-License-Identifier: Zlib\n");
  // The only header sits under build directly below the checkout, so nothing is found.
  EXPECT_EQ(detail::scan_spdx_headers(root / "tool"), std::nullopt);
}

TEST(BrantelHeaderScan, MissingOrNonDirectoryCheckoutFindsNothing) {
  TempDir root;
  const stdfs::path file = root.write("main.py", "SPDX-License-Identifier: MIT\n");
  // An absent path and a path to a regular file both give nullopt rather than raising.
  EXPECT_EQ(detail::scan_spdx_headers(root / "absent"), std::nullopt);
  EXPECT_EQ(detail::scan_spdx_headers(file), std::nullopt);
}

// Twenty readable files without a header at the root are read before any subdirectory.
class BrantelSample : public ::testing::Test {
 protected:
  // Writes readable .py files without a header at the root, then the one header in sub/late.py.
  // Root files are read first, so the count decides whether late.py is reached.
  void fill_root(std::size_t readable) {
    for (std::size_t i = 0; i < readable; ++i) {
      repo_.write("file" + std::to_string(i) + ".py", "print('no header')\n");
    }
    repo_.write("sub/late.py", "SPDX-License-Identifier: MIT\n");
  }
  // The checkout under test.
  TempDir repo_;
  // A second directory outside the checkout, used as a link target.
  TempDir outside_;
};

TEST_F(BrantelSample, HeaderAfterTwentyReadFilesIsNotFound) {
  fill_root(20);
  // Twenty header-less reads use up the sample before sub/late.py.
  EXPECT_EQ(detail::scan_spdx_headers(repo_.path()), std::nullopt);
}

TEST_F(BrantelSample, TwentiethReadFileIsStillSearched) {
  fill_root(19);
  // Nineteen reads leave sub/late.py as the twentieth, which is still read.
  EXPECT_EQ(detail::scan_spdx_headers(repo_.path()), "MIT");
}

TEST_F(BrantelSample, FilesThatCannotBeReadDoNotCount) {
  fill_root(19);
  // The reader refuses a link leaving the checkout.
  stdfs::create_symlink(outside_.write("secret.py", "x\n"), repo_ / "escape.py");
  // The link into outside_ cannot be read and uses no read, so late.py is still the twentieth.
  EXPECT_EQ(detail::scan_spdx_headers(repo_.path()), "MIT");
}

TEST_F(BrantelSample, FileLargerThanTheReadCapIsReadAndCounts) {
  fill_root(19);
  // A 9 MiB file is a twentieth read without a header, which pushes late.py to twenty-first, past
  // the sample.
  repo_.write("huge.md", std::string(9 * 1024 * 1024, 'x'));
  EXPECT_EQ(detail::scan_spdx_headers(repo_.path()), std::nullopt);
}

// A bundled script is often larger than any file the checks read whole; its header is on line 1.
TEST(BrantelHeaderScan, HeaderOfAFileLargerThanTheReadCapIsFound) {
  TempDir repo;
  // The header is on the first line, before 9 MiB of other text.
  repo.write("bundle.js",
             "/*! SPDX-License-Identifier: MIT */\n" + std::string(9 * 1024 * 1024, 'x') + "\n");
  EXPECT_EQ(detail::scan_spdx_headers(repo.path()), "MIT");
}

TEST_F(BrantelSample, EntriesThatAreNotCandidatesDoNotCount) {
  // Thirty files of an unlisted suffix, a directory named like a script and a FIFO named like a
  // script. If any of them used up a read, fewer than twenty would remain, yet late.py is still
  // reached.
  for (std::size_t i = 0; i < 30; ++i) repo_.write("data" + std::to_string(i) + ".csv", "x\n");
  repo_.mkdir("empty.py");
  ASSERT_EQ(::mkfifo((repo_ / "pipe.py").c_str(), 0600), 0);
  repo_.write("sub/late.py", "SPDX-License-Identifier: MIT\n");
  EXPECT_EQ(detail::scan_spdx_headers(repo_.path()), "MIT");
}

// The walk has no bound of its own: entries that are not candidates cost no read, however many
// come before the one header.
TEST(BrantelHeaderScan, HeaderAfterTwoHundredThousandOtherEntriesIsFound) {
  TempDir repo;
  const stdfs::path data = repo.mkdir("data");
  // Hard links make the entries cheaply; a file system bounds the links to one file.
  stdfs::path file;
  // i runs from 0 to 200000, making 200001 entries. A new empty file starts at each multiple of
  // 50000 (five in all) and the rest are hard links to the latest, so no file has more than 50000
  // names.
  for (int i = 0; i <= 200000; ++i) {
    const stdfs::path entry = data / ("row" + std::to_string(i) + ".csv");
    if (i % 50000 == 0) {
      file = repo.write(entry, "");
    } else {
      ASSERT_EQ(::link(file.c_str(), entry.c_str()), 0) << entry;
    }
  }
  // Listed after "data" is taken up, so every data entry comes first in the walk.
  repo.write("data/zz/main.py", "# SPDX-License-Identifier: MIT\n");
  EXPECT_EQ(detail::scan_spdx_headers(repo.path()), "MIT");
}

TEST(BrantelHeaderScan, FollowsLinksToFilesButNotToDirectories) {
  TempDir repo;
  TempDir outside;
  outside.write("ext/main.py", "SPDX-License-Identifier: MIT\n");
  stdfs::create_directory_symlink(outside / "ext", repo / "ext");
  // The directory link points outside the checkout and is not followed, so its header stays
  // unseen.
  EXPECT_EQ(detail::scan_spdx_headers(repo.path()), std::nullopt);

  // The same header outside the checkout stays unread through a file link too.
  stdfs::create_symlink(outside / "ext/main.py", repo / "linked.py");
  EXPECT_EQ(detail::scan_spdx_headers(repo.path()), std::nullopt);

  repo.write("docs/notice.txt", "SPDX-License-Identifier: Zlib\n");
  stdfs::create_symlink(repo / "docs/notice.txt", repo / "notice.py");
  // A link to a file inside the checkout is followed, and the header it reaches there is found.
  EXPECT_EQ(detail::scan_spdx_headers(repo.path()), "Zlib");
}

TEST(BrantelHeaderScan, LinkCycleInsideTheCheckoutEnds) {
  TempDir repo;
  repo.mkdir("a");
  stdfs::create_directory_symlink(repo.path(), repo / "a/loop");
  repo.write("a/x.py", "print(1)\n");
  // Directory links are not followed, as the previous test shows, so the link back to the root
  // adds nothing to walk. The scan ends with nullopt, since x.py has no header.
  EXPECT_EQ(detail::scan_spdx_headers(repo.path()), std::nullopt);
}

}  // namespace
