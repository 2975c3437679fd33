// The microphone through Web Audio: an AudioWorklet hands over PCM blocks (this webview cannot
// record compressed audio), an analyser feeds the level meter, and the end is a 16 kHz WAV.
import type { Capture, Microphone } from './voice_recorder';
import { recordingToWav } from './wav';

export const captureProcessorName = 'capture-processor';
export const analyserFftSize = 64;

export interface AudioEnvironment {
  getUserMedia(constraints: { audio: true }): Promise<MediaStream>;
  createContext(): AudioContext;
  createWorkletNode(context: AudioContext, name: string): AudioWorkletNode;
  // The address of the worklet module that registers the capture processor.
  workletUrl: string;
}

export function browserAudioEnvironment(workletUrl: string): AudioEnvironment {
  return {
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    createContext: () => new AudioContext(),
    createWorkletNode: (context, name) => new AudioWorkletNode(context, name),
    workletUrl,
  };
}

export function webAudioMicrophone(env: AudioEnvironment): Microphone {
  return {
    async start(): Promise<Capture> {
      let stream: MediaStream | null = null;
      let context: AudioContext | null = null;
      const end = () => {
        for (const track of stream?.getTracks() ?? []) track.stop();
        void context?.close().catch(() => undefined);
      };
      try {
        stream = await env.getUserMedia({ audio: true });
        context = env.createContext();
        await context.audioWorklet.addModule(env.workletUrl);
        const source = context.createMediaStreamSource(stream);
        const analyser = context.createAnalyser();
        analyser.fftSize = analyserFftSize;
        source.connect(analyser);
        const node = env.createWorkletNode(context, captureProcessorName);
        const chunks: Float32Array[] = [];
        node.port.onmessage = (event: MessageEvent<Float32Array>) => {
          if (event.data.length > 0) chunks.push(event.data);
        };
        source.connect(node);
        // The worklet only runs while its output is pulled; it writes nothing, so nothing is heard.
        node.connect(context.destination);
        const rate = context.sampleRate;
        const bins = new Uint8Array(analyser.frequencyBinCount);
        return {
          frequencies() {
            analyser.getByteFrequencyData(bins);
            return bins;
          },
          async stop() {
            node.port.onmessage = null;
            end();
            return recordingToWav(chunks, rate);
          },
          release() {
            node.port.onmessage = null;
            end();
          },
        };
      } catch (failure) {
        end();
        throw failure;
      }
    },
  };
}
