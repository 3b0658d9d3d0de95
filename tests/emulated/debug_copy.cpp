#include "tests/emulated/debug_copy.h"

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "tests/support/printable.h"

#ifndef FIRSTLINE_OBJDUMP
#error "FIRSTLINE_OBJDUMP must name the MinGW objdump"
#endif
#ifndef FIRSTLINE_ADDR2LINE
#error "FIRSTLINE_ADDR2LINE must name the MinGW addr2line"
#endif

namespace emulated {

namespace {

// The output of a command, or false when it could not run or failed.
bool Output(const std::string& command, std::string& output) {
  // The deleter closes the pipe if append throws; unique_ptr does not call it for a null pipe.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return false;
  output.clear();
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
  // release() gives up ownership before the close, so the pipe is closed once and the command's
  // exit status can be checked. Output read before a failing exit stays in `output`.
  return pclose(pipe.release()) == 0;
}

// The quotes keep the shell from splitting a path at its spaces.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The value of a DWARF attribute line, as objdump writes it: what follows its last ": ".
std::string Value(const std::string& line) {
  // The last ": " counts because an indirect string has an earlier one: "DW_AT_name : (indirect
  // string, offset: 0x1f): gateLock" gives "gateLock".
  size_t colon = line.rfind(": ");
  std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 2);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  return value;
}

// The members of the named structures and the addresses of the named variables, from
// objdump's listing of .debug_info.
struct DwarfFacts {
  // Offsets in bytes from the start of the structure.
  std::map<std::string, std::map<std::string, uint32_t>> members;  // structure -> member
  std::map<std::string, uint32_t> variables;
};

// Goes through the listing line by line, holding the level, tag and name of the current entry. An
// attribute line means something only together with the header line before it, and an offset or
// address is kept only once the entry's name has been seen.
DwarfFacts ReadDwarf(const std::string& listing) {
  DwarfFacts facts;
  std::istringstream lines(listing);
  std::string line;
  int level = -1;
  std::string tag, name;
  // The structure whose members follow, and its level.
  std::string structure;
  int structureLevel = -1;
  while (std::getline(lines, line)) {
    size_t open = line.find(" <");
    if (open != std::string::npos && line.find(">: Abbrev Number:") != std::string::npos) {
      // A header such as " <2><4f>: Abbrev Number: 7 (DW_TAG_member)" gives level 2, as stoi stops
      // at the '>', and the tag DW_TAG_member.
      level = std::stoi(line.substr(open + 2));
      size_t paren = line.find('(', open);
      tag = paren == std::string::npos ? std::string() : line.substr(paren + 1);
      if (!tag.empty() && tag.back() == ')') tag.pop_back();
      // Without this, an unnamed entry would be filed under the name of the one before it.
      name.clear();
      // An entry at the structure's own level or further out is no longer inside it: with the
      // structure at level 1, its members are at level 2 and the next level 1 entry ends it.
      if (structureLevel >= 0 && level <= structureLevel) structureLevel = -1;
      continue;
    }
    if (line.find("DW_AT_name") != std::string::npos) {
      name = Value(line);
      // The first description of a name is the one kept. The same structure met again, as in
      // another compilation unit, leaves structureLevel at -1 and its members are passed over.
      if (tag == "DW_TAG_structure_type" && facts.members.count(name) == 0) {
        structure = name;
        structureLevel = level;
        // Makes the entry even if no member follows, which is what marks the name as seen.
        facts.members[name];
      }
      continue;
    }
    // Exactly one level down: members of an unnamed structure nested inside lie deeper, and their
    // offsets count from another start.
    if (line.find("DW_AT_data_member_location") != std::string::npos && tag == "DW_TAG_member" &&
        structureLevel >= 0 && level == structureLevel + 1 && !name.empty()) {
      facts.members[structure][name] = static_cast<uint32_t>(std::stoul(Value(line)));
      continue;
    }
    size_t addr = line.find("DW_OP_addr: ");
    if (addr != std::string::npos && tag == "DW_TAG_variable" && !name.empty()) {
      // Skips the 12 characters of "DW_OP_addr: " and reads hexadecimal up to the closing
      // parenthesis: "(DW_OP_addr: 404010)" gives 0x404010. A later variable of the same name
      // replaces an earlier one.
      facts.variables[name] =
          static_cast<uint32_t>(std::stoul(line.substr(addr + 12), nullptr, 16));
    }
  }
  return facts;
}

}  // namespace

bool DebugCopy::Load(const std::string& path, const Pe32Image& shipped, std::string& error) {
  path_ = path;
  Pe32Image copy;
  if (!ReadPe32(path, copy, error)) return false;
  // The same build: every section of the shipped file at the same place, the code the same.
  for (const Pe32Section& section : shipped.sections) {
    const Pe32Section* twin = copy.SectionNamed(section.name);
    // The loop goes over the shipped sections only, so the copy may have more, such as those
    // holding its debug information. The base must match too, because DWARF gives full addresses,
    // not RVAs.
    if (twin == nullptr || twin->rva != section.rva || twin->virtualSize != section.virtualSize ||
        copy.preferredBase != shipped.preferredBase) {
      error = path + " is not a copy of the shipped build: section " + section.name +
              " differs in place or size";
      return false;
    }
    // Bytes are compared for executable sections only; the others need to agree just in place and
    // size.
    if (section.executable && twin->bytes != section.bytes) {
      error =
          path + " is not a copy of the shipped build: its " + section.name + " holds other code";
      return false;
    }
  }

  std::string listing;
  if (!Output(std::string(FIRSTLINE_OBJDUMP) + " --dwarf=info " + Quoted(path) + " 2>/dev/null",
              listing)) {
    error = "cannot list the debug information of " + path + " with " FIRSTLINE_OBJDUMP;
    return false;
  }
  const DwarfFacts facts = ReadDwarf(listing);
  // Puts a field's offset in `offset`, or sets the error and returns false. A missing field must
  // not pass as offset 0, which is a valid offset.
  auto find = [&](const std::string& structure, const std::string& field, uint32_t& offset) {
    auto fields = facts.members.find(structure);
    if (fields == facts.members.end() || fields->second.count(field) == 0) {
      error = path + " does not describe " + structure + "::" + field;
      return false;
    }
    offset = fields->second.at(field);
    return true;
  };
  auto state = facts.variables.find("processState");
  if (state == facts.variables.end()) {
    error = path + " does not say where processState is";
    return false;
  }
  layout_.processState = state->second;
  // && stops at the first field not found, so the error names that one; offsets found before it
  // are already in layout_.
  return find("ProcessState", "gateLock", layout_.gateLock) &&
         find("ProcessState", "channelListLock", layout_.channelListLock) &&
         find("ProcessState", "openLock", layout_.openLock) &&
         find("ProcessState", "channelListHead", layout_.channelListHead) &&
         find("Channel", "next", layout_.channelNext);
}

std::string DebugCopy::Where(uint32_t address) const {
  auto known = named_.find(address);
  if (known != named_.end()) return known->second;
  std::string output;
  std::string where = Hex(address);
  if (Output(
          std::string(FIRSTLINE_ADDR2LINE) + " -f -i -C -e " + Quoted(path_) + " " + Hex(address),
          output)) {
    // A function and a line for the address, then one pair for each function it was
    // inlined into. The innermost that is one of the program's own sources is named: an
    // intrinsic's line in the compiler's header says less than the line that used it.
    std::istringstream lines(output);
    std::string function, line, named, namedLine;
    while (std::getline(lines, function) && std::getline(lines, line)) {
      // Sources are named from the source tree's root (the build maps it to "."), after
      // the folder the copy was built in.
      size_t root = line.find("/./");
      if (root != std::string::npos) line = line.substr(root + 3);
      if (line.rfind("./", 0) == 0) line = line.substr(2);
      const bool ours = !line.empty() && line[0] != '/' && line[0] != '?';
      if (namedLine.empty() || ours) {
        named = function;
        namedLine = line;
      }
      if (ours) break;
    }
    if (!namedLine.empty() && namedLine[0] != '?') {
      where += " (" + (named.empty() || named == "??" ? "" : named + ", ") + namedLine + ")";
    }
  }
  named_[address] = where;
  return where;
}

}  // namespace emulated
