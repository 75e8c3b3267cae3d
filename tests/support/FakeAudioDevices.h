// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A fake audio device type for the processor's own device manager (test machines have no sound
// card): its outputs are listed, one named "Broken Output" refuses to open, and the devices run no
// thread (a test pulls blocks through their callback).

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace gwk::test
{
constexpr const char* busyError = "The device is in use by another program.\nClose it and try again.";

class FakeDevice;

/** What the fake type offers, and the device it opened last. */
struct FakeAudio
{
    juce::StringArray outputs { "Fake Speakers", "PipeWire Sound Server", "Broken Output" };
    FakeDevice* current = nullptr;
};

/** An output device that runs no thread: the test pulls blocks through its callback. */
class FakeDevice : public juce::AudioIODevice
{
public:
    FakeDevice (std::shared_ptr<FakeAudio> a, const juce::String& name)
        : juce::AudioIODevice (name, "Fake Audio"), audio (std::move (a))
    {
        audio->current = this;
    }
    ~FakeDevice() override
    {
        close();
        if (audio->current == this)
            audio->current = nullptr;
    }

    juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 256; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int bufferSize) override
    {
        if (getName() == "Broken Output")
            return busyError;
        activeOutputs = outputs;
        sampleRate = rate;
        blockSize = bufferSize;
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr)
            cb->audioDeviceAboutToStart (this);
        callback = cb;
    }
    void stop() override
    {
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return blockSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    /** Pulls the given number of samples through the callback; returns the largest magnitude output. */
    float pull (int numSamples)
    {
        float peak = 0.0f;
        juce::AudioBuffer<float> out (2, blockSize);
        for (int done = 0; done < numSamples; done += blockSize)
        {
            out.clear();
            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, blockSize,
                                                            {});
            peak = std::max (peak, out.getMagnitude (0, blockSize));
        }
        return peak;
    }

private:
    std::shared_ptr<FakeAudio> audio; // the device manager may outlive the test's own members
    juce::AudioIODeviceCallback* callback = nullptr;
    juce::BigInteger activeOutputs;
    double sampleRate = 0.0;
    int blockSize = 256;
    bool opened = false;
};

class FakeDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeDeviceType (std::shared_ptr<FakeAudio> a) : juce::AudioIODeviceType ("Fake Audio"), audio (std::move (a)) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : audio->outputs;
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr || asInput ? -1 : audio->outputs.indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        return audio->outputs.contains (outputName) ? new FakeDevice (audio, outputName) : nullptr;
    }

private:
    std::shared_ptr<FakeAudio> audio;
};
} // namespace gwk::test
