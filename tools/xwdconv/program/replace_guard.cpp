// What a command would destroy. See replace_guard.h.

#include "replace_guard.h"

#include "input.h"
#include "native_names.h"

#include <cctype>
#include <cstring>
#include <map>

namespace xwdconv {

namespace {

// Where a name lands: an existing file by its identity (`name` empty), or a
// file yet to be made by its folder's identity and its own name.
struct Place {
    FileIdentity identity;
    std::string name;
    bool operator<(const Place& other) const {
        if (identity.volume != other.identity.volume) return identity.volume < other.identity.volume;
        if (identity.file != other.identity.file) return identity.file < other.identity.file;
        return name < other.name;
    }
};

std::string lastComponent(const std::string& path) {
    size_t slash = path.find_last_of(namesIgnoreCase() ? "/\\" : "/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string comparableName(std::string name) {
    if (namesIgnoreCase())
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

bool isStream(const std::string& operand) {
    int descriptor = -1;
    return operand == kStandardStream || descriptorNamed(operand, &descriptor);
}

// The place of an existing regular file; false for anything else.
bool placeOfInput(const std::string& operand, Place* place) {
    if (isStream(operand) || fileType(operand) != FileType::Regular) return false;
    return fileIdentity(operand, &place->identity);
}

// The place an OUTPUT writes: the file it names through its links, or the
// new file in an existing folder. False for streams, devices, and a name
// whose folder is missing (nothing there can be an INPUT).
bool placeOfOutput(const std::string& operand, Place* place) {
    if (isStream(operand)) return false;
    FileType type = fileType(operand);
    if (type == FileType::Regular) return fileIdentity(operand, &place->identity);
    std::string target;
    if (type != FileType::Missing || !followLinks(operand, &target)) return false;
    place->name = comparableName(lastComponent(target));
    return fileIdentity(folderOf(target), &place->identity);
}

// The kind of picture an existing regular file holds, by its first bytes;
// null when none (or not a regular file).
const char* kindOfFile(const std::string& path) {
    if (isStream(path) || fileType(path) != FileType::Regular) return nullptr;
    Input input;
    std::string ignored;
    if (!input.openFile(path, &ignored)) return nullptr;
    size_t size = input.peek(kSniffBytes);
    const char* kind = sniffKind(input.peeked(), size);
    return kind && (readableOtherThanXwd(kind) || std::strcmp(kind, "XWD") == 0) ? kind : nullptr;
}

bool sameFormForm(const CommandLine& line) {
    return !line.haveOutput && !line.to && line.outFolder.empty() && line.jobs.size() == 1;
}

// INPUT OUTPUT where OUTPUT already holds a picture of INPUT's kind: most
// likely a glob that matched two files, whose second is not to be lost.
bool refuseSecondPicture(const CommandLine& line, std::string* error) {
    if (line.force || !sameFormForm(line)) return true;
    const Job& job = line.jobs.front();
    const char* had = kindOfFile(job.output);
    const char* from = had ? kindOfFile(job.input) : nullptr;
    if (!from || std::strcmp(had, from) != 0) return true;
    *error = job.output + " already holds a" + (std::strcmp(had, "XWD") == 0 ? "n " : " ") + had +
             " picture, as " + job.input + " does; to convert both: convert --to FORMAT " + job.input + " " +
             job.output + "; to replace " + job.output + ": convert --force " + job.input + " " + job.output;
    return false;
}

}  // namespace

bool checkNothingReplaced(const CommandLine& line, std::string* error) {
    if (line.command != "convert") return true;
    // Each place once, with the job that reads it and the job that writes
    // it: a glob of thousands of files is looked at in one pass.
    std::map<Place, size_t> inputs, outputs;
    for (size_t i = 0; i < line.jobs.size(); ++i) {
        Place place;
        if (placeOfInput(line.jobs[i].input, &place)) inputs.emplace(place, i);
    }
    for (size_t i = 0; i < line.jobs.size(); ++i) {
        const Job& job = line.jobs[i];
        Place place;
        if (!placeOfOutput(job.output, &place)) continue;
        auto read = inputs.find(place);
        if (read != inputs.end()) {
            const Job& source = line.jobs[read->second];
            std::string format = job.format ? job.format->name : "FORMAT";
            *error = job.output + " is " + source.input + " (one file, two names): writing it would replace " +
                     (read->second == i ? "its INPUT" : "an INPUT") + "; write elsewhere: convert --to " + format +
                     " --out FOLDER " + job.input + ", or convert " + job.input + " -o OUTPUT";
            return false;
        }
        auto written = outputs.emplace(place, i);
        if (!written.second) {
            const Job& a = line.jobs[written.first->second];
            *error = a.output + " and " + job.output + " are one file: " + a.input + " and " + job.input +
                     " would both be written there; convert them one at a time: convert " + a.input +
                     " -o OUTPUT";
            return false;
        }
    }
    return refuseSecondPicture(line, error);
}

}  // namespace xwdconv
