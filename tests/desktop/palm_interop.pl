#!/usr/bin/perl
# Our song databases in a third-party record database parser (Palm::PDB):
# it must find 34 records of the right sizes, type "MOD " and creator "PQTK";
# and a database that it writes from the same records (with its customary two
# bytes after the record list) must convert back to the module.
#
# usage: palm_interop.pl MOD2PDB PDB2MOD SCRATCH MODULE...
# Exit status 77 (skipped) when Palm::PDB is not installed.
use strict;
use warnings;
use File::Copy qw(copy);
use File::Path qw(make_path remove_tree);

BEGIN {
  unless (eval { require Palm::PDB; require Palm::Raw; Palm::Raw->import; 1 }) {
    print "Palm::PDB is not installed (Debian: libpalm-perl)\n";
    exit 77;
  }
}

my ($mod2pdb, $pdb2mod, $scratch, @modules) = @ARGV;
die "usage: $0 MOD2PDB PDB2MOD SCRATCH MODULE...\n" unless @modules;
my $failures = 0;
my $checked = 0;

sub fail { print "FAIL: @_\n"; $failures++; }

sub slurp {
  my ($path) = @_;
  open my $fh, '<:raw', $path or return undef;
  local $/;
  my $data = <$fh>;
  return defined $data ? $data : '';
}

sub run_in {
  my ($dir, $tool) = @_;
  my $status = system("cd '$dir' && '$tool' </dev/null");
  return $status >> 8;
}

# Record sizes that the module's header announces: header, patterns, samples.
sub expected_sizes {
  my ($module) = @_;
  my @orders = unpack 'C128', substr($module, 952, 128);
  my $highest = 0;
  for (@orders) { $highest = $_ if $_ > $highest }
  my $first = substr($module, 1080, 1);
  my $pattern = $first eq '6' ? 1536 : ($first eq '8' || $first eq 'O') ? 2048 : 1024;
  my @sizes = (4, 1084, ($highest + 1) * $pattern);
  my $total = 1084 + ($highest + 1) * $pattern;
  for my $i (0 .. 30) {
    my $words = unpack 'n', substr($module, 42 + 30 * $i, 2);
    push @sizes, $words ? 2 * $words : 2;
    $total += 2 * $words;
  }
  return ($total == length($module), @sizes);
}

for my $path (@modules) {
  my $module = slurp($path);
  next unless defined $module && length($module) >= 1084;
  my ($exact, @sizes) = expected_sizes($module);
  next unless $exact;
  (my $name = $path) =~ s{.*/}{};
  my $there = "$scratch/there";
  my $back = "$scratch/back";
  remove_tree($there, $back);
  make_path($there, $back);
  copy($path, "$there/song.mod") or die "copy: $!";
  run_in($there, $mod2pdb);

  my $pdb = Palm::PDB->new;
  eval { $pdb->Load("$there/song.PDB"); 1 } or do { fail("$name: Palm::PDB cannot load it: $@"); next };
  $checked++;
  fail("$name: type '$pdb->{type}'") unless $pdb->{type} eq 'MOD ';
  fail("$name: creator '$pdb->{creator}'") unless $pdb->{creator} eq 'PQTK';
  fail("$name: name '$pdb->{name}'") unless $pdb->{name} eq 'song.mod';
  my @records = @{ $pdb->{records} };
  fail("$name: " . scalar(@records) . " records") unless @records == 34;
  for my $k (0 .. $#records) {
    my $size = length $records[$k]{data};
    fail("$name: record $k has $size bytes, not $sizes[$k]") unless defined $sizes[$k] && $size == $sizes[$k];
  }
  fail("$name: record 0 is not END.") unless $records[0]{data} eq 'END.';
  fail("$name: record 1 is not the module header") unless $records[1]{data} eq substr($module, 0, 1084);

  # Written back by Palm::PDB: records from byte 352, after two filler bytes.
  my $copy = Palm::Raw->new;
  $copy->{name} = 'song.mod';
  $copy->{type} = 'MOD ';
  $copy->{creator} = 'PQTK';
  $copy->{records} = [ map { { data => $_->{data}, attributes => {}, category => 0, id => 0 } } @records ];
  $copy->Write("$back/theirs.pdb");
  my $written = slurp("$back/theirs.pdb");
  fail("$name: Palm::PDB put record 0 elsewhere than 352") unless unpack('N', substr($written, 78, 4)) == 352;
  run_in($back, $pdb2mod);
  my $returned = slurp("$back/song.mod");
  fail("$name: the module from Palm::PDB's database differs") unless defined $returned && $returned eq $module;
}

fail("no module was checked") unless $checked;
print "$checked modules checked, $failures failures\n";
exit($failures ? 1 : 0);
