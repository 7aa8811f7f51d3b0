// A file as TagLib reads and writes it: over a descriptor the host owns, so
// that the host, not TagLib, decides when it is closed, and so that a write
// that fails is known. TagLib's own streams close the descriptor they are
// given and let every write's result go; its files' save() answers true after
// a write that failed. This stream keeps the first failure's reason, and the
// caller asks for it after TagLib is done.
#pragma once

#include <taglib/tiostream.h>

#include <cstdint>
#include <string>

namespace host {

class TagStream : public TagLib::IOStream {
public:
    // `name` is the file's name for TagLib (and for messages); a stream that
    // is not `writable` refuses every change and TagLib's save() sees it
    // read-only.
    TagStream(int fd, std::string name, bool writable);

    // Why the first failed read or write failed ("the disk is full: ...");
    // empty when none did. After a failed write the stream makes no more
    // changes: the file is broken and the caller discards it.
    const std::string& Failure() const { return failure; }

    TagLib::FileName name() const override { return fileName.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return !writable; }
    bool isOpen() const override { return fd >= 0; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return static_cast<long>(position); }
    long length() override;
    void truncate(long length) override;

private:
    bool WriteAt(const char* data, size_t count, int64_t at);
    size_t ReadAt(char* data, size_t count, int64_t at);
    // Moves the bytes from `from` to the end of the file to `to`.
    bool MoveTail(int64_t from, int64_t to);
    bool Refuses();
    void Fail(int error);

    int fd;
    std::string fileName;
    bool writable;
    int64_t position = 0;
    std::string failure;
};

}  // namespace host
