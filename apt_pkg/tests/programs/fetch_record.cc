// Runs a queue of files through libapt-pkg's fetcher with a status object
// that records every callback, and prints the record: the peer that the
// tests compare apt_pkg.Acquire with, and the C++ contender of the fetch
// benchmark.
//
//   fetch_record [--pulse USEC] [--summary] [-o Key=Value ...] < queue
//
// Each line of the queue is one file, its fields separated by tabs:
// uri, hash (may be empty), size, descr, short_descr, destdir, destfile.
// The record has one line per callback ("start", "pulse …", "fetch URI
// STATUS", "done URI STATUS", "fail URI STATUS ERROR", "ims_hit URI",
// "stop"), then "result N" and one "item …" line per item in queue
// order; line breaks in error texts are written as \n.  With --summary only the result, the callback counts and the
// time the run took are printed.
#include <apt-pkg/acquire-item.h>
#include <apt-pkg/acquire.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/error.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgsystem.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Error texts may span lines; the record keeps one line per entry.
std::string OneLine(std::string text)
{
    for (std::string::size_type i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2)
        text.replace(i, 1, "\\n");
    return text;
}

class Recorder : public pkgAcquireStatus {
  public:
    bool summary = false;
    unsigned long pulses = 0, callbacks = 0;

    void Line(const std::string &text)
    {
        ++callbacks;
        if (!summary)
            std::cout << text << '\n';
    }
    static std::string Event(const char *name, pkgAcquire::ItemDesc &itm)
    {
        std::ostringstream s;
        s << name << ' ' << itm.URI << '\t' << itm.Owner->Status;
        return s.str();
    }

    bool MediaChange(std::string, std::string) override
    {
        Line("media_change");
        return false;
    }
    void IMSHit(pkgAcquire::ItemDesc &itm) override { Line("ims_hit " + itm.URI); }
    void Fetch(pkgAcquire::ItemDesc &itm) override { Line(Event("fetch", itm)); }
    void Done(pkgAcquire::ItemDesc &itm) override { Line(Event("done", itm)); }
    void Fail(pkgAcquire::ItemDesc &itm) override
    {
        Line(Event("fail", itm) + '\t' + OneLine(itm.Owner->ErrorText));
    }
    bool Pulse(pkgAcquire *owner) override
    {
        pkgAcquireStatus::Pulse(owner);
        ++pulses;
        std::ostringstream s;
        s << "pulse " << CurrentItems << ' ' << TotalItems << ' ' << CurrentBytes << ' '
          << TotalBytes << ' ' << FetchedBytes;
        Line(s.str());
        return true;
    }
    void Start() override
    {
        pkgAcquireStatus::Start();
        Line("start");
    }
    void Stop() override
    {
        pkgAcquireStatus::Stop();
        Line("stop");
    }
};

std::vector<std::string> Split(const std::string &line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    fields.resize(7);
    return fields;
}

} // namespace

int main(int argc, char **argv)
{
    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system)) {
        _error->DumpErrors();
        return 2;
    }
    Recorder log;
    int pulse = 500000;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--summary") == 0) {
            log.summary = true;
        } else if (strcmp(argv[i], "--pulse") == 0 && i + 1 < argc) {
            pulse = std::stoi(argv[++i]);
        } else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            std::string opt = argv[++i];
            auto eq = opt.find('=');
            _config->Set(opt.substr(0, eq), eq == std::string::npos ? "" : opt.substr(eq + 1));
        } else {
            std::cerr << "usage: fetch_record [--pulse USEC] [--summary] [-o Key=Value ...]\n";
            return 2;
        }
    }

    pkgAcquire fetcher;
    fetcher.SetLog(&log);
    std::vector<std::unique_ptr<pkgAcqFile>> files;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> f = Split(line);
        HashStringList hashes;
        if (!f[1].empty())
            hashes.push_back(HashString(f[1]));
        files.emplace_back(new pkgAcqFile(&fetcher, f[0], hashes,
                                          f[2].empty() ? 0 : std::stoull(f[2]), f[3], f[4],
                                          f[5], f[6]));
    }

    auto start = std::chrono::steady_clock::now();
    pkgAcquire::RunResult result = fetcher.Run(pulse);
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();

    std::cout << "result " << result << '\n';
    if (log.summary) {
        std::cout << "callbacks " << log.callbacks << "\npulses " << log.pulses << "\nrun_ns "
                  << ns << '\n';
    } else {
        for (auto I = fetcher.ItemsBegin(); I != fetcher.ItemsEnd(); ++I) {
            pkgAcquire::Item *item = *I;
            std::cout << "item " << item->DescURI() << '\t' << item->Status << '\t'
                      << item->Complete << '\t' << item->Local << '\t' << item->FileSize
                      << '\t' << item->PartialSize << '\t' << OneLine(item->ErrorText) << '\t'
                      << item->DestFile << '\n';
        }
    }
    // Errors the run queued (a failed method, say) are part of the record.
    while (!_error->empty()) {
        std::string msg;
        bool is_error = _error->PopMessage(msg);
        if (!log.summary)
            std::cout << (is_error ? "E: " : "W: ") << msg << '\n';
    }
    // The fetcher deletes what is still queued; the items go first.
    files.clear();
    return 0;
}
