// Writes an independent reading of Windows path equality: for each pair of path texts, whether
// Rust's standard library, built for Windows, finds the two `Path`s equal (`Path::eq` compares
// them component by component: prefix, root, then the kept pieces).
//
// The pairs are a table of hand-made edge cases followed by a fixed corpus of generated pairs
// (a seeded generator, so every run writes the same pairs). Each output line is
//
//     <1 if equal, else 0> TAB <path a> TAB <path b>
//
// after a header of lines starting with "#". Paths are printable ASCII without tabs.
//
// Only meaningful when built for a Windows target: elsewhere `Path` reads the POSIX grammar.
// regenerate.sh builds it with Debian's rustc for x86_64-pc-windows-gnu and runs it under Wine.

use std::io::{self, Write};
use std::path::{Component, Path, Prefix};

const GENERATED_PAIRS: usize = 6000;
const SEED: u64 = 0x5EED_0F_9A7E_2024;

// Hand-made pairs: the rules of each prefix kind, the root, "." and ".." pieces, and separators
// after verbatim prefixes, each in a form that one rule alone decides.
const EDGE_CASES: &[(&str, &str)] = &[
    // Disk prefixes.
    (r"C:\Tools\zell.exe", r"c:/Tools//zell.exe"),
    (r"C:\Tools\zell.exe", r"C:\tools\zell.exe"),
    (r"C:\x", r"D:\x"),
    (r"C:x", r"C:\x"),
    (r"C:x", r"c:x"),
    (r"C:", r"c:."),
    (r"C:.\x", r"C:x"),
    (r"C:\", r"C:/"),
    (r"C:\", r"C:"),
    (r"C:\x\", r"C:\x"),
    (r"C:\x", r"\x"),
    (r"1:\x", r"1:/x"),
    (r"1:\x", r"\x"),
    // Dropped and kept pieces.
    (r"C:\a\.\b", r"C:\a\b"),
    (r"C:\a\\\b\\", r"C:\a\b"),
    (r"C:\x\y\..\z", r"C:\x\z"),
    (r"C:\x\y\..\z", r"C:/x/y//../z/"),
    (r"a\.\b", r"a\b"),
    (r".\a", r"a"),
    (r".\a", r"./a"),
    (r".\a", r".\.\a"),
    (r".", r".\"),
    (r".", r""),
    (r"", r""),
    (r".a", r"a"),
    (r"..\a", r"../a"),
    (r"\y/../x/../", r"\y/.././x\..\\."),
    (r"\x", r"/x"),
    (r"\x", r"x"),
    (r"\", r""),
    (r"/a/./b", r"/a/b"),
    (r"/a//b/", r"/a/b"),
    // UNC.
    (r"\\server\share", r"\\server\share\"),
    (r"//server/share/x", r"\\server\share\x"),
    (r"\\server\share\x", r"\\server\other\x"),
    (r"\\server\share\x", r"\\SERVER\share\x"),
    (r"\\server\share\x", r"\server\share\x"),
    (r"\\server", r"\server"),
    (r"\\server\", r"\server"),
    (r"/\server/share", r"\\server\share"),
    // UNC with an empty server or share name.
    (r"\\server\\x", r"\server\x"),
    (r"\\server\\x", r"\\server\\x\"),
    (r"\\\share\x", r"\share\x"),
    (r"//a\", r"/a"),
    (r"//a\", r"//a/"),
    // Device.
    (r"\\.\COM1", r"//./COM1"),
    (r"\\.\COM1", r"\\.\COM1\"),
    (r"\\.\COM1", r"\\.\com1"),
    (r"\\.\pipe\x", r"\\.\pipe/x"),
    (r"\\.\pipe\x", r"\\pipe\x"),
    (r"\\.\", r"\\.\\"),
    // Verbatim kinds.
    (r"\\?\C:\x", r"C:\x"),
    (r"\\?\C:\x", r"\\?\c:\x"),
    (r"\\?\C:\x", r"\\?\C:\x\"),
    (r"\\?\C:\x", r"\\?\C:x"),
    (r"\\?\C:", r"\\?\C:\"),
    (r"\\?\C:\a\.\b", r"\\?\C:\a\b"),
    (r"\\?\C:\a\.\b", r"\\?\C:\a\.\\b"),
    (r"\\?\C:\.", r"\\?\C:\"),
    (r"\\?\C:\a/b", r"\\?\C:\a\b"),
    (r"\\?\C:\a\..\b", r"\\?\C:\b"),
    (r"\\?\Volume{1}\a", r"\\?\Volume{1}\a\"),
    (r"\\?\Volume{1}\a", r"\\?\volume{1}\a"),
    (r"\\?\Volume{1}/a", r"\\?\Volume{1}\a"),
    (r"\\?\x", r"\\?\x\"),
    (r"\\?\x/y", r"\\?\x\y"),
    (r"\\?\UNC\server\share\x", r"\\?\UNC\server\share\\x"),
    (r"\\?\UNC\server\share", r"\\?\UNC\server\share\"),
    (r"\\?\UNC\server\share\x", r"\\?\UNC\server\other\x"),
    (r"\\?\UNC\server\share\x", r"\\server\share\x"),
    (r"\\?\UNC\server\share\x", r"\\?\unc\server\share\x"),
    (r"\\?\UNC\server\share/x", r"\\?\UNC\server\share\x"),
    (r"\\?\UNC/server\share\x", r"\\?\UNC\server\share\x"),
    (r"//?/server/share", r"\\?\server\share"),
    (r"\\?/server\share", r"//?/server/share"),
    (r"\\./COM1", r"\\?\COM1"),
    // A slash directly after a verbatim drive.
    (r"\\?\C:/x", r"\\?\C:\x"),
    (r"\\?\C:/x", r"\\?\c:/x"),
    (r"\\?\c:/", r"\\?\C:\"),
    (r"\\?\C:/x/y", r"\\?\C:\x/y"),
    (r"\\?\C:/x/y", r"\\?\C:\x\y"),
    (r"\\?\C:/x\y", r"\\?\C:\x\y"),
    (r"\\?\C://x", r"\\?\C:\/x"),
    (r"\\?\C://x", r"\\?\C:\x"),
    (r"\\?\C:/", r"\\?\C:"),
    (r"\\?\C:/.", r"\\?\C:/"),
    (r"\\?\C:/x", r"C:/x"),
    // Every kind of prefix against every other one, over the same rest.
    (r"C:\x", r"\\server\share\x"),
    (r"C:\x", r"\\.\C:\x"),
    (r"\\server\share\x", r"\\.\server\share\x"),
    (r"\\server\share\x", r"\\?\server\share\x"),
    (r"\\.\share\x", r"\\?\share\x"),
    (r"\\?\share\x", r"\\?\UNC\share\x"),
    (r"\\?\C:\x", r"\\?\UNC\C:\x"),
    (r"\\?\C:\x", r"\\.\C:\x"),
];

// SplitMix64: small, fast and the same on every platform.
struct Random {
    state: u64,
}

impl Random {
    fn next(&mut self) -> u64 {
        self.state = self.state.wrapping_add(0x9E37_79B9_7F4A_7C15);
        let mut z = self.state;
        z = (z ^ (z >> 30)).wrapping_mul(0xBF58_476D_1CE4_E5B9);
        z = (z ^ (z >> 27)).wrapping_mul(0x94D0_49BB_1331_11EB);
        z ^ (z >> 31)
    }

    fn below(&mut self, bound: usize) -> usize {
        (self.next() % bound as u64) as usize
    }

    fn one_in(&mut self, n: usize) -> bool {
        self.below(n) == 0
    }

    fn pick<'a>(&mut self, choices: &[&'a str]) -> &'a str {
        choices[self.below(choices.len())]
    }
}

const SEPARATORS: &[&str] = &[r"\", r"\", "/"];
const LETTERS: &[&str] = &["C", "c", "D", "z"];
const NAMES: &[&str] = &["server", "SERVER", "s", "share", "x", "X", "COM1", "Volume{1}", "UNC"];
const PIECES: &[&str] = &[
    "a", "a", "b", "x", "X", "zell.exe", ".", ".", "..", "", ".a", "a.", "C:", "c:", "?", "UNC",
];

fn separator(random: &mut Random) -> &'static str {
    random.pick(SEPARATORS)
}

// A prefix text, well formed or nearly so.
fn prefix(random: &mut Random) -> String {
    match random.below(14) {
        0 | 1 | 2 => String::new(),
        3 | 4 => format!("{}:", random.pick(LETTERS)),
        5 | 6 => {
            // UNC: a name is left empty now and then.
            let server = if random.one_in(8) { "" } else { random.pick(NAMES) };
            let share = if random.one_in(8) { "" } else { random.pick(NAMES) };
            let (first, second, third) = (separator(random), separator(random), separator(random));
            format!("{}{}{}{}{}", first, second, server, third, share)
        }
        7 => {
            let (first, second, third) = (separator(random), separator(random), separator(random));
            format!("{}{}.{}{}", first, second, third, random.pick(NAMES))
        }
        8 => format!(r"\\?\{}", random.pick(NAMES)),
        9 => format!(r"\\?\UNC\{}\{}", random.pick(NAMES), random.pick(NAMES)),
        10 | 11 => format!(r"\\?\{}:", random.pick(LETTERS)),
        12 => format!("{}{}", separator(random), separator(random)),
        _ => {
            // A verbatim or device marker with a slash or a piece out of place.
            let markers = [r"//?/", r"\\?/", r"/\?\", r"\\?", r"\\.", r"\\?\unc\", r"\\?\UNC"];
            markers[random.below(markers.len())].to_string()
        }
    }
}

fn path(random: &mut Random) -> String {
    let mut text = prefix(random);
    if !random.one_in(3) {
        text += separator(random);
    }
    let pieces = random.below(5);
    for index in 0..pieces {
        if index > 0 {
            text += separator(random);
            if random.one_in(6) {
                text += separator(random);
            }
        }
        text += random.pick(PIECES);
    }
    if random.one_in(5) {
        text += separator(random);
    }
    text
}

// `path` after one to three small edits (a separator, "." or ".." piece inserted, a character
// dropped, a letter's case or a slash's direction changed), which may or may not keep it the
// same path: pairs of unrelated paths are almost never equal.
fn near_variant(path: &str, random: &mut Random) -> String {
    const INSERTIONS: &[&str] =
        &[r"\", "/", ".", r".\", "./", r"\.", "/.", "..", r"\..", ":", r"\\"];
    let mut variant: Vec<u8> = path.bytes().collect();
    for _ in 0..1 + random.below(3) {
        let at = random.below(variant.len() + 1);
        let on_character = at < variant.len();
        match random.below(4) {
            0 => {
                let inserted = random.pick(INSERTIONS);
                variant.splice(at..at, inserted.bytes());
            }
            1 => {
                if on_character {
                    variant.remove(at);
                }
            }
            2 => {
                if on_character && variant[at].is_ascii_alphabetic() {
                    variant[at] ^= 0x20;
                }
            }
            _ => {
                if on_character && (variant[at] == b'/' || variant[at] == b'\\') {
                    variant[at] = if variant[at] == b'/' { b'\\' } else { b'/' };
                }
            }
        }
    }
    String::from_utf8(variant).expect("edits keep ASCII")
}

fn generated_pairs(count: usize) -> Vec<(String, String)> {
    let mut random = Random { state: SEED };
    let mut pairs = Vec::with_capacity(count);
    while pairs.len() < count {
        let a = path(&mut random);
        let b = if random.one_in(4) {
            path(&mut random)
        } else {
            near_variant(&a, &mut random)
        };
        pairs.push((a, b));
    }
    pairs
}

fn prefix_kind_name(path: &str) -> &'static str {
    match Path::new(path).components().next() {
        Some(Component::Prefix(prefix)) => match prefix.kind() {
            Prefix::Verbatim(_) => "verbatim",
            Prefix::VerbatimUNC(_, _) => "verbatim UNC",
            Prefix::VerbatimDisk(_) => "verbatim disk",
            Prefix::DeviceNS(_) => "device",
            Prefix::UNC(_, _) => "UNC",
            Prefix::Disk(_) => "disk",
        },
        _ => "none",
    }
}

fn main() -> io::Result<()> {
    if !cfg!(windows) {
        eprintln!("windows_path_reference: build it for Windows; here Path reads POSIX paths");
        std::process::exit(2);
    }
    let edge_cases: Vec<(String, String)> =
        EDGE_CASES.iter().map(|&(a, b)| (a.to_string(), b.to_string())).collect();
    let generated = generated_pairs(GENERATED_PAIRS);

    let stdout = io::stdout();
    let mut out = io::BufWriter::new(stdout.lock());
    let total = edge_cases.len() + generated.len();
    writeln!(out, "# Windows path equality as Rust's std::path reads it (Path == Path), built")?;
    writeln!(out, "# for x86_64-pc-windows-gnu. Written by windows_path_reference.rs through")?;
    writeln!(out, "# regenerate.sh; do not edit.")?;
    writeln!(out, "# Lines: 1 if equal else 0, TAB, path a, TAB, path b.")?;
    writeln!(out, "# {} edge cases, then {} generated pairs (seed {:#x}).",
             edge_cases.len(), generated.len(), SEED)?;
    writeln!(out, "# pairs: {}", total)?;

    let mut kinds: Vec<(&'static str, usize)> = Vec::new();
    let mut equal_count = 0;
    for (a, b) in edge_cases.iter().chain(generated.iter()) {
        assert!(!a.contains('\t') && !b.contains('\t') && !a.contains('\n') && !b.contains('\n'));
        let equal = Path::new(a) == Path::new(b);
        equal_count += equal as usize;
        writeln!(out, "{}\t{}\t{}", equal as u8, a, b)?;
        for text in [a, b] {
            let kind = prefix_kind_name(text);
            match kinds.iter_mut().find(|(name, _)| *name == kind) {
                Some((_, seen)) => *seen += 1,
                None => kinds.push((kind, 1)),
            }
        }
    }
    out.flush()?;

    eprintln!("{} pairs ({} edge cases, {} generated), {} equal",
              total, edge_cases.len(), generated.len(), equal_count);
    kinds.sort();
    for (kind, seen) in kinds {
        eprintln!("  paths read with prefix {}: {}", kind, seen);
    }
    Ok(())
}
