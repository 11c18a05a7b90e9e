'use strict';

// TextEncoder and TextDecoder. The encoder writes UTF-8 only; the decoder
// reads every encoding of the web's list but "replacement": UTF-8, UTF-16LE,
// UTF-16BE (the little-endian road after a byte swap), windows-1252 (which
// the labels "latin1", "ascii" and "iso-8859-1" also name) and
// x-user-defined here, the other character sets (the ISO-8859 family, the
// Windows and Mac code pages, KOI8, GBK, gb18030, Big5, EUC-JP, ISO-2022-JP,
// Shift_JIS, EUC-KR) through the Unicode library's converters.
//
// Streaming (decode(chunk, { stream: true })) keeps the bytes of a
// character that a chunk cuts until the next chunk completes it; without
// the stream option a call ends the stream, and what is left over becomes
// U+FFFD (or an error in fatal mode). UTF-8 keeps its unfinished character
// here: only bytes that can still become a character are held, so a bad
// prefix (E0 80, ED A0, F5, ...) is replaced in the call that brings it,
// not one call late. Fatal UTF-8 decoding checks the bytes first, since the
// binding replaces bad bytes instead of reporting them. UTF-16 goes through
// the string decoder binding.
//
// A label loses only ASCII whitespace at its ends: String.prototype.trim
// would also strip U+00A0 and friends, which no label may carry.
//
// A byte order mark at the start of the stream is dropped unless ignoreBOM
// is set; "start" means the first character the stream produces, however
// the chunks cut the mark itself.

const { FunctionPrototypeCall, ObjectDefineProperty,
        RegExpPrototypeSymbolReplace, StringFromCharCode, StringPrototypeCharCodeAt,
        StringPrototypeSlice, StringPrototypeToLowerCase, SymbolToStringTag,
        TypedArrayPrototypeGetLength, TypedArrayPrototypeSet, TypedArrayPrototypeSlice,
        Uint32Array, Uint8Array } = intrinsics;
const { encodeInto, latin1Slice, ucs2Slice, utf8Slice } = internalBinding('buffer');
const stringDecoder = internalBinding('string_decoder');
const { toWellFormedText } = internalBinding('util');
const types = internalBinding('types');
const { codes: { ERR_ENCODING_INVALID_ENCODED_DATA, ERR_ENCODING_NOT_SUPPORTED,
                 ERR_INVALID_ARG_TYPE } } = require('internal/errors');
const { asUint8Array, isView, validateObject, validateUint8Array } =
  require('internal/validators');
const { encodingIds, utf8Bytes } = require('internal/util/encodings');

class TextEncoder {
  get encoding() {
    return 'utf-8';
  }

  encode(input = '') {
    return utf8Bytes(`${input}`);
  }

  encodeInto(source, destination) {
    validateUint8Array(destination, 'dest');
    const result = new Uint32Array(2);
    encodeInto(`${source}`, destination, result);
    return { read: result[0], written: result[1] };
  }
}

const kLabels = {
  __proto__: null,
  'utf-8': ['unicode-1-1-utf-8', 'unicode11utf8', 'unicode20utf8', 'utf-8', 'utf8',
            'x-unicode20utf8'],
  'utf-16le': ['csunicode', 'iso-10646-ucs-2', 'ucs-2', 'unicode', 'unicodefeff', 'utf-16',
               'utf-16le'],
  'utf-16be': ['unicodefffe', 'utf-16be'],
  'windows-1252': ['ansi_x3.4-1968', 'ascii', 'cp1252', 'cp819', 'csisolatin1', 'ibm819',
                   'iso-8859-1', 'iso-ir-100', 'iso8859-1', 'iso88591', 'iso_8859-1',
                   'iso_8859-1:1987', 'l1', 'latin1', 'us-ascii', 'windows-1252', 'x-cp1252'],
  'ibm866': ['866', 'cp866', 'csibm866', 'ibm866'],
  'iso-8859-2': ['csisolatin2', 'iso-8859-2', 'iso-ir-101', 'iso8859-2', 'iso88592',
                 'iso_8859-2', 'iso_8859-2:1987', 'l2', 'latin2'],
  'iso-8859-3': ['csisolatin3', 'iso-8859-3', 'iso-ir-109', 'iso8859-3', 'iso88593',
                 'iso_8859-3', 'iso_8859-3:1988', 'l3', 'latin3'],
  'iso-8859-4': ['csisolatin4', 'iso-8859-4', 'iso-ir-110', 'iso8859-4', 'iso88594',
                 'iso_8859-4', 'iso_8859-4:1988', 'l4', 'latin4'],
  'iso-8859-5': ['csisolatincyrillic', 'cyrillic', 'iso-8859-5', 'iso-ir-144', 'iso8859-5',
                 'iso88595', 'iso_8859-5', 'iso_8859-5:1988'],
  'iso-8859-6': ['arabic', 'asmo-708', 'csiso88596e', 'csiso88596i', 'csisolatinarabic',
                 'ecma-114', 'iso-8859-6', 'iso-8859-6-e', 'iso-8859-6-i', 'iso-ir-127',
                 'iso8859-6', 'iso88596', 'iso_8859-6', 'iso_8859-6:1987'],
  'iso-8859-7': ['csisolatingreek', 'ecma-118', 'elot_928', 'greek', 'greek8', 'iso-8859-7',
                 'iso-ir-126', 'iso8859-7', 'iso88597', 'iso_8859-7', 'iso_8859-7:1987',
                 'sun_eu_greek'],
  'iso-8859-8': ['csiso88598e', 'csisolatinhebrew', 'hebrew', 'iso-8859-8', 'iso-8859-8-e',
                 'iso-ir-138', 'iso8859-8', 'iso88598', 'iso_8859-8', 'iso_8859-8:1988',
                 'visual'],
  'iso-8859-8-i': ['csiso88598i', 'iso-8859-8-i', 'logical'],
  'iso-8859-10': ['csisolatin6', 'iso-8859-10', 'iso-ir-157', 'iso8859-10', 'iso885910', 'l6',
                  'latin6'],
  'iso-8859-13': ['iso-8859-13', 'iso8859-13', 'iso885913'],
  'iso-8859-14': ['iso-8859-14', 'iso8859-14', 'iso885914'],
  'iso-8859-15': ['csisolatin9', 'iso-8859-15', 'iso8859-15', 'iso885915', 'iso_8859-15', 'l9'],
  'iso-8859-16': ['iso-8859-16'],
  'koi8-r': ['cskoi8r', 'koi', 'koi8', 'koi8-r', 'koi8_r'],
  'koi8-u': ['koi8-ru', 'koi8-u'],
  'macintosh': ['csmacintosh', 'mac', 'macintosh', 'x-mac-roman'],
  'windows-874': ['dos-874', 'iso-8859-11', 'iso8859-11', 'iso885911', 'tis-620',
                  'windows-874'],
  'windows-1250': ['cp1250', 'windows-1250', 'x-cp1250'],
  'windows-1251': ['cp1251', 'windows-1251', 'x-cp1251'],
  'windows-1253': ['cp1253', 'windows-1253', 'x-cp1253'],
  'windows-1254': ['cp1254', 'csisolatin5', 'iso-8859-9', 'iso-ir-148', 'iso8859-9', 'iso88599',
                   'iso_8859-9', 'iso_8859-9:1989', 'l5', 'latin5', 'windows-1254', 'x-cp1254'],
  'windows-1255': ['cp1255', 'windows-1255', 'x-cp1255'],
  'windows-1256': ['cp1256', 'windows-1256', 'x-cp1256'],
  'windows-1257': ['cp1257', 'windows-1257', 'x-cp1257'],
  'windows-1258': ['cp1258', 'windows-1258', 'x-cp1258'],
  'x-mac-cyrillic': ['x-mac-cyrillic', 'x-mac-ukrainian'],
  'gbk': ['chinese', 'csgb2312', 'csiso58gb231280', 'gb2312', 'gb_2312', 'gb_2312-80', 'gbk',
          'iso-ir-58', 'x-gbk'],
  'gb18030': ['gb18030'],
  'big5': ['big5', 'big5-hkscs', 'cn-big5', 'csbig5', 'x-x-big5'],
  'euc-jp': ['cseucpkdfmtjapanese', 'euc-jp', 'x-euc-jp'],
  'iso-2022-jp': ['csiso2022jp', 'iso-2022-jp'],
  'shift_jis': ['csshiftjis', 'ms932', 'ms_kanji', 'shift-jis', 'shift_jis', 'sjis',
                'windows-31j', 'x-sjis'],
  'euc-kr': ['cseuckr', 'csksc56011987', 'euc-kr', 'iso-ir-149', 'korean', 'ks_c_5601-1987',
             'ks_c_5601-1989', 'ksc5601', 'ksc_5601', 'windows-949'],
  'x-user-defined': ['x-user-defined'],
};
// The Unicode library's converter for each encoding that is not decoded
// here. The web's Big5, Shift_JIS and EUC-KR are the supersets that
// Windows uses, and ISO-8859-8-I has the same bytes as ISO-8859-8.
const kConverterNames = {
  __proto__: null,
  'ibm866': 'ibm-866',
  'iso-8859-8-i': 'iso-8859-8',
  'koi8-u': 'koi8-u',
  'macintosh': 'macintosh',
  'x-mac-cyrillic': 'x-mac-cyrillic',
  'gbk': 'gbk',
  'big5': 'big5-hkscs',
  'shift_jis': 'windows-31j',
  'euc-kr': 'windows-949',
};
const encodingOfLabel = { __proto__: null };
// By index: this module first loads when a program first uses a text codec,
// possibly after replacing the array iterator.
for (const name in kLabels) {
  const labels = kLabels[name];
  for (let i = 0; i < labels.length; i++) encodingOfLabel[labels[i]] = name;
}

// Where windows-1252 differs from Latin-1: the characters of 0x80-0x9F.
const kWindows1252High = '\u20ac\x81\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160' +
  '\u2039\u0152\x8d\u017d\x8f\x90\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122' +
  '\u0161\u203a\u0153\x9d\u017e\u0178';
const windows1252Character = (character) =>
  kWindows1252High[StringPrototypeCharCodeAt(character, 0) - 0x80];

// x-user-defined: bytes 0x80-0xFF are U+F780-U+F7FF.
const userDefinedCharacter = (character) =>
  StringFromCharCode(StringPrototypeCharCodeAt(character, 0) + 0xF700);

// The flags of the Unicode binding's converters and decode calls.
const kConverterFlush = 0x01;
const kConverterFatal = 0x02;
let unicode;

// The length of the part of bytes[0, end) that is whole, valid UTF-8
// characters, when the rest is the start of one; -1 for invalid bytes.
function completeUtf8Length(bytes, end, start = 0) {
  let i = start;
  while (i < end) {
    const lead = bytes[i];
    if (lead < 0x80) {
      i++;
      continue;
    }
    let need;
    let lower = 0x80;
    let upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead === 0xE0) lower = 0xA0;
      if (lead === 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead === 0xF0) lower = 0x90;
      if (lead === 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      return -1;
    }
    let j = 1;
    for (; j <= need && i + j < end; j++) {
      const next = bytes[i + j];
      if (next < lower || next > upper) return -1;
      lower = 0x80;
      upper = 0xBF;
    }
    if (j <= need) return i;
    i += need + 1;
  }
  return end;
}

// Where a character that `bytes` ends in the middle of starts, when the
// bytes so far can still become one; bytes.length when nothing is held.
function heldUtf8Start(bytes) {
  const end = bytes.length;
  for (let i = end - 1; i >= 0 && i >= end - 3; i--) {
    const lead = bytes[i];
    if (lead < 0x80) return end;
    if (lead < 0xC0) continue;
    const need = lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2 :
      lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
    if (need === 0 || end - i > need) return end;
    return completeUtf8Length(bytes, end, i) === i ? i : end;
  }
  return end;
}

function toBytes(input) {
  if (input === undefined) return new Uint8Array(0);
  if (types.isAnyArrayBuffer(input)) return new Uint8Array(input);
  if (isView(input)) return asUint8Array(input);
  throw new ERR_INVALID_ARG_TYPE('input', ['ArrayBuffer', 'ArrayBufferView'], input);
}

class TextDecoder {
  #encoding;
  #fatal;
  #ignoreBOM;
  #state = null;  // UTF-16: the string decoder's state bytes
  #pending = null;  // UTF-8: the bytes of an unfinished character
  #oddByte = -1;  // UTF-16BE: a byte whose pair is still to come
  #started = false;  // whether the stream has produced a character
  #converter = null;  // other character sets: the Unicode library's decoder

  constructor(label = 'utf-8', options = {}) {
    const name = encodingOfLabel[StringPrototypeToLowerCase(
      RegExpPrototypeSymbolReplace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, `${label}`, ''))];
    if (name === undefined) throw new ERR_ENCODING_NOT_SUPPORTED(label);
    if (options !== undefined && options !== null) validateObject(options, 'options');
    this.#encoding = name;
    this.#fatal = Boolean(options?.fatal);
    this.#ignoreBOM = Boolean(options?.ignoreBOM);
    if (name === 'utf-16le' || name === 'utf-16be') {
      this.#state = new Uint8Array(stringDecoder.kSize);
      this.#state[stringDecoder.kEncodingField] = encodingIds.utf16le;
    } else if (name !== 'utf-8' && name !== 'windows-1252' && name !== 'x-user-defined') {
      unicode ??= internalBinding('unicode');
      this.#converter = this.#newConverter();
      if (this.#converter === undefined) throw new ERR_ENCODING_NOT_SUPPORTED(label);
    }
  }

  #newConverter() {
    return unicode.getConverter(kConverterNames[this.#encoding] ?? this.#encoding,
                                this.#fatal ? kConverterFatal : 0);
  }

  get encoding() {
    return this.#encoding;
  }

  get fatal() {
    return this.#fatal;
  }

  get ignoreBOM() {
    return this.#ignoreBOM;
  }

  decode(input = undefined, options = undefined) {
    let bytes = toBytes(input);
    if (options !== undefined && options !== null) validateObject(options, 'options');
    const stream = Boolean(options?.stream);
    let text;
    if (this.#converter !== null) {
      return this.#decodeWithConverter(bytes, stream);
    } else if (this.#encoding === 'windows-1252') {
      text = RegExpPrototypeSymbolReplace(/[\x80-\x9f]/g,
        FunctionPrototypeCall(latin1Slice, bytes, 0, bytes.length), windows1252Character);
    } else if (this.#encoding === 'x-user-defined') {
      text = RegExpPrototypeSymbolReplace(/[\x80-\xff]/g,
        FunctionPrototypeCall(latin1Slice, bytes, 0, bytes.length), userDefinedCharacter);
    } else if (this.#state === null) {
      text = this.#fatal ? this.#decodeCheckedUtf8(bytes, stream) : this.#decodeUtf8(bytes, stream);
    } else {
      if (this.#encoding === 'utf-16be') bytes = this.#swapPairs(bytes, stream);
      text = this.#decodeWithBinding(bytes, stream);
    }
    if (!this.#started && text.length !== 0) {
      this.#started = true;
      if (!this.#ignoreBOM && StringPrototypeCharCodeAt(text, 0) === 0xFEFF) {
        text = StringPrototypeSlice(text, 1);
      }
    }
    if (!stream) this.#started = false;
    return text;
  }

  // The converter keeps an unfinished character (and a shift state) between
  // calls; a call without `stream` ends the stream and resets it. No byte
  // order mark is dropped: these character sets have none.
  #decodeWithConverter(bytes, stream) {
    const units = unicode.decode(this.#converter, bytes, stream ? 0 : kConverterFlush);
    if (typeof units === 'number') {
      this.#converter = this.#newConverter();
      throw new ERR_ENCODING_INVALID_ENCODED_DATA(this.#encoding);
    }
    return FunctionPrototypeCall(ucs2Slice, units, 0, TypedArrayPrototypeGetLength(units));
  }

  #decodeWithBinding(bytes, stream) {
    const state = this.#state;
    let text = bytes.length === 0 ? '' : stringDecoder.decode(state, bytes);
    if (!stream) {
      // A last odd byte of UTF-16 is a broken character, which flushing
      // would drop.
      const brokenUnit = state[stringDecoder.kBufferedBytes] % 2 === 1;
      const rest = stringDecoder.flush(state);
      if (this.#fatal && brokenUnit) {
        throw new ERR_ENCODING_INVALID_ENCODED_DATA(this.#encoding);
      }
      text += rest;
      if (brokenUnit) text += '\ufffd';
    }
    // Unpaired surrogates are errors; the binding passes them on.
    const wellFormed = toWellFormedText(text, 0);
    if (this.#fatal && wellFormed !== text) {
      this.#reset();
      throw new ERR_ENCODING_INVALID_ENCODED_DATA(this.#encoding);
    }
    return wellFormed;
  }

  // UTF-16BE as little-endian bytes: each pair swapped, a last odd byte
  // kept for the next chunk (or, at the end, passed on as a broken unit).
  #swapPairs(bytes, stream) {
    const held = this.#oddByte === -1 ? 0 : 1;
    const total = held + bytes.length;
    const even = total - (total % 2);
    const out = new Uint8Array(stream ? even : total);
    const at = (i) => (i < held ? this.#oddByte : bytes[i - held]);
    for (let i = 0; i < even; i += 2) {
      out[i] = at(i + 1);
      out[i + 1] = at(i);
    }
    this.#oddByte = -1;
    if (even !== total) {
      if (stream) this.#oddByte = at(even);
      else out[even] = at(even);
    }
    return out;
  }

  #decodeUtf8(bytes, stream) {
    bytes = this.#joinPending(bytes);
    const split = stream ? heldUtf8Start(bytes) : bytes.length;
    if (split !== bytes.length) this.#pending = TypedArrayPrototypeSlice(bytes, split);
    return split === 0 ? '' : FunctionPrototypeCall(utf8Slice, bytes, 0, split);
  }

  #joinPending(bytes) {
    if (this.#pending === null) return bytes;
    const joined = new Uint8Array(this.#pending.length + bytes.length);
    TypedArrayPrototypeSet(joined, this.#pending);
    TypedArrayPrototypeSet(joined, bytes, this.#pending.length);
    this.#pending = null;
    return joined;
  }

  #decodeCheckedUtf8(bytes, stream) {
    bytes = this.#joinPending(bytes);
    const complete = completeUtf8Length(bytes, bytes.length);
    if (complete === -1 || (!stream && complete !== bytes.length)) {
      this.#reset();
      throw new ERR_ENCODING_INVALID_ENCODED_DATA(this.#encoding);
    }
    if (complete !== bytes.length) this.#pending = TypedArrayPrototypeSlice(bytes, complete);
    return FunctionPrototypeCall(utf8Slice, bytes, 0, complete);
  }

  // After an error the next call starts a new stream.
  #reset() {
    this.#pending = null;
    this.#oddByte = -1;
    this.#started = false;
    if (this.#state !== null) stringDecoder.flush(this.#state);
  }
}

// Not a loop over an array: this module may first load after a program
// replaced the array iterator.
ObjectDefineProperty(TextEncoder.prototype, SymbolToStringTag,
                     { value: 'TextEncoder', configurable: true });
ObjectDefineProperty(TextDecoder.prototype, SymbolToStringTag,
                     { value: 'TextDecoder', configurable: true });

module.exports = { TextDecoder, TextEncoder };
