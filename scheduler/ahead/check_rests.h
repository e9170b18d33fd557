#pragma once
// Inputs that change at every fetch fail every check: computing ahead for
// them only costs the host. After two failures in a row the copies rest for
// a while, longer each time, and try again.
//
// Host thread only.

namespace tandrel {

class CheckRests {
public:
    // A frame kept failed its check. True if a rest begins with it.
    bool Failed();
    void Passed();
    // A frame of play was asked for: a rest counts those, not a second
    // stream's requests for frames already played.
    void CountPlay();
    bool Resting() const { return requests_left_ > 0; }
    // No check failed since the last that passed.
    bool Passing() const { return failed_ == 0; }

private:
    static constexpr int kShortest = 8;
    static constexpr int kLongest = 256;
    int failed_ = 0;
    int requests_left_ = 0;
    int length_ = kShortest;
};

}  // namespace tandrel
