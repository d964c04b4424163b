#pragma once

class EPUBReader;

// The read-aloud controller of one EPUB reader screen. The screen creates it
// first and disposes of it before it flushes its position. Speaking the book
// comes with the read-aloud feature; until then nothing is ever playing, so
// stopping has nothing to stop.
class EpubTtsController
{
public:
    explicit EpubTtsController(EPUBReader &reader) : _reader(reader) {}

    EPUBReader &reader() const { return _reader; }
    bool isPlaying() const { return false; }
    void stopPlayback() {}

private:
    EPUBReader &_reader;
};
