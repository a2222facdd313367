// IKMRProgressBar: the progress control the engine steps during uploads.
#pragma once

// Implemented by the dialog's progress bar and the command line's progress line.
// Called on the thread that runs the upload.
class IKMRProgressBar
{
public:
    virtual ~IKMRProgressBar() = default;
    virtual void SetRange(int lower_i, int upper_i) = 0;
    virtual void SetStep(int step_i) = 0;
    virtual void StepIt() = 0;
    virtual void SetPos(int position_i) = 0;
    // Sequence counting, for progress shown as "done/total sequences" (the command line):
    // a transfer of total_i sequences of bytesEach_i bytes begins (what_i: "firmware" or
    // "content"), and one more sequence was confirmed by the controller. The dialog's bar
    // keeps its own range and steps and may ignore these.
    virtual void StartSequences(const char* what_i, int total_i, int bytesEach_i) {}
    virtual void SequenceDone() {}
};

// Lets a user interface repaint between set-content exchanges without handling input.
class IKMRPaintPump
{
public:
    virtual ~IKMRPaintPump() = default;
    virtual void PumpPaintMessages() = 0;
};
