// Options, answers and explanations of the quiz questions whose prompts come from quiz_prompts.ts.
// Where a prompt hangs on a changing fact or on how it is read, the explanation names the
// criterion the answer follows, so the question stays right as the world changes.
import type { QuestionDetails } from './types';

export const quizAnswers: Readonly<Record<string, QuestionDetails>> = {
  // science
  q002: {
    options: ['Hydrogen', 'Oxygen', 'Carbon dioxide', 'Nitrogen'],
    answer: 'Carbon dioxide',
    explanation: 'Plants take in carbon dioxide for photosynthesis and give off oxygen.',
  },
  q003: {
    options: ['226', '306', '186', '206'],
    answer: '206',
    explanation:
      'An adult skeleton has 206 bones; babies are born with more, which fuse as they grow.',
  },
  q004: {
    options: ['Au', 'Gd', 'Pt', 'Ag'],
    answer: 'Au',
    explanation: 'Au comes from aurum, the Latin word for gold.',
  },
  q005: {
    options: ['Lungs', 'Heart', 'Kidneys', 'Liver'],
    answer: 'Heart',
    explanation: 'The heart is a muscle that pumps blood through the blood vessels of the body.',
  },
  q007: {
    options: ['Amphibian', 'Fish', 'Mammal', 'Reptile'],
    answer: 'Mammal',
    explanation:
      'Dolphins breathe air, are warm-blooded and feed their young on milk: they are mammals.',
  },
  q008: {
    options: ['Topaz', 'Granite', 'Quartz', 'Diamond'],
    answer: 'Diamond',
    explanation: 'Diamond ranks 10, the top of the Mohs scale of mineral hardness.',
  },
  q009: {
    options: ['Hydrogen', 'Oxygen', 'Carbon', 'Helium'],
    answer: 'Hydrogen',
    explanation: 'Hydrogen has a single proton in its nucleus, which gives it atomic number 1.',
  },
  q010: {
    options: ['Friction', 'Gravity', 'Inertia', 'Magnetism'],
    answer: 'Gravity',
    explanation: "Gravity is the pull between masses; Earth's gravity holds us to its surface.",
  },
  q011: {
    options: ['Cell membrane', 'Vacuole', 'Nucleus', 'Ribosome'],
    answer: 'Nucleus',
    explanation: 'In plant and animal cells nearly all of the DNA is kept in the nucleus.',
  },
  q012: {
    options: [
      'Diribonucleic acid', 'Deoxyribose nitrogen acid', 'Dinucleotide acid', 'Deoxyribonucleic acid',
    ],
    answer: 'Deoxyribonucleic acid',
    explanation: 'DNA is deoxyribonucleic acid, the molecule that carries genetic instructions.',
  },
  q013: {
    options: ['Saturn', 'Uranus', 'Neptune', 'Jupiter'],
    answer: 'Saturn',
    explanation:
      'Counted by moons with confirmed orbits, Saturn has the most, far more than Jupiter, its nearest rival.',
  },
  q014: {
    options: ['90°C', '100°C', '120°C', '80°C'],
    answer: '100°C',
    explanation: 'At standard sea-level pressure, pure water boils at 100°C (212°F).',
  },
  q015: {
    options: ['Sirius', 'Alpha Centauri A', 'The Sun', 'Proxima Centauri'],
    answer: 'The Sun',
    explanation:
      'The Sun is a star; the next nearest, Proxima Centauri, is about 4.2 light-years away.',
  },

  // geography
  q016: {
    options: ['Mississippi', 'Congo', 'Yangtze', 'Nile'],
    answer: 'Nile',
    explanation:
      'By the length most references give, about 6,650 km, the Nile is the longest; some surveys measure the Amazon as longer.',
  },
  q017: {
    prompt: 'By UN estimates, which country has the most people?',
    options: ['India', 'United States', 'Indonesia', 'China'],
    answer: 'India',
    explanation:
      "By the United Nations' population estimates, India passed China in 2023 as the most populous country.",
  },
  q018: {
    options: ['Monaco', 'Vatican City', 'San Marino', 'Liechtenstein'],
    answer: 'Vatican City',
    explanation: 'Vatican City, an enclave within Rome, is the smallest independent state by area.',
  },
  q019: {
    options: ['South America', 'Asia', 'Africa', 'Australia'],
    answer: 'Africa',
    explanation:
      'The Sahara covers much of North Africa and is the largest hot desert in the world.',
  },
  q020: {
    options: ['Perth', 'Sydney', 'Melbourne', 'Canberra'],
    answer: 'Canberra',
    explanation:
      'Canberra was built to be the capital, a compromise between the rivals Sydney and Melbourne.',
  },
  q021: {
    options: ['Pacific', 'Arctic', 'Atlantic', 'Indian'],
    answer: 'Pacific',
    explanation:
      "The Pacific is the largest and deepest ocean, covering about a third of Earth's surface.",
  },
  q022: {
    options: ['K2', 'Mount Everest', 'Kangchenjunga', 'Mount Kilimanjaro'],
    answer: 'Mount Everest',
    explanation:
      'Measured by height above sea level, Mount Everest is the highest, at about 8,849 m.',
  },
  q023: {
    options: ['Portugal', 'Greece', 'Italy', 'Spain'],
    answer: 'Italy',
    explanation:
      "The Italian peninsula's outline looks like a boot about to kick the island of Sicily.",
  },
  q024: {
    options: ['Puerto Rico Trench', 'Tonga Trench', 'Java Trench', 'Challenger Deep'],
    answer: 'Challenger Deep',
    explanation:
      'Challenger Deep, in the Mariana Trench of the western Pacific, lies nearly 11,000 m below sea level.',
  },
  q025: {
    options: [
      'Europe and Asia', 'Asia and North America', 'Europe and North America', 'Asia and Africa',
    ],
    answer: 'Europe and Asia',
    explanation:
      'The Ural Mountains are the usual dividing line: Russia west of them lies in Europe, east of them in Asia.',
  },
  q026: {
    options: ['Vancouver', 'Ottawa', 'Montreal', 'Toronto'],
    answer: 'Ottawa',
    explanation: "Ottawa, in Ontario, is Canada's capital; Toronto is its largest city.",
  },
  q027: {
    prompt: 'Counting its overseas territories, which country uses the most time zones?',
    options: ['Russia', 'United States', 'France', 'China'],
    answer: 'France',
    explanation:
      'With its overseas territories France uses 12 time zones (13 with its Antarctic claim); Russia, with 11, has the most on one landmass.',
  },
  q028: {
    options: ['Asia', 'Africa', 'Australia', 'Antarctica'],
    answer: 'Antarctica',
    explanation:
      'Antarctica gets so little precipitation that it counts as a desert; Australia is the driest inhabited continent.',
  },
  q029: {
    options: ['Brazil', 'Venezuela', 'Peru', 'Colombia'],
    answer: 'Brazil',
    explanation: 'About 60% of the Amazon rainforest lies within Brazil.',
  },

  // history
  q030: {
    options: ['1939', '1945', '1950', '1918'],
    answer: '1945',
    explanation:
      'The war ended in 1945: Germany surrendered in May, and Japan signed its surrender on 2 September.',
  },
  q031: {
    options: ['John Adams', 'Thomas Jefferson', 'George Washington', 'Benjamin Franklin'],
    answer: 'George Washington',
    explanation: 'George Washington took office in 1789 and served two terms.',
  },
  q032: {
    options: [
      'The Roman Empire', 'Japanese invaders', 'Persian armies', 'Nomads of the northern steppes',
    ],
    answer: 'Nomads of the northern steppes',
    explanation:
      'Successive dynasties built and joined walls against raids by northern nomadic peoples such as the Xiongnu and later the Mongols.',
  },
  q033: {
    options: ['Ancient Egyptians', 'Romans', 'Greeks', 'Maya'],
    answer: 'Ancient Egyptians',
    explanation:
      "Egypt's Old Kingdom built the Giza pyramids as royal tombs about 4,500 years ago.",
  },
  q034: {
    options: ['Lusitania', 'Titanic', 'Britannic', 'Mayflower'],
    answer: 'Titanic',
    explanation: 'RMS Titanic struck an iceberg on 14 April 1912 and sank early the next morning.',
  },
  q035: {
    options: ['1961', '1985', '1989', '1991'],
    answer: '1989',
    explanation: 'The Berlin Wall opened on 9 November 1989; Germany reunified the following year.',
  },
  q036: {
    options: ['Rembrandt', 'Michelangelo', 'Raphael', 'Leonardo da Vinci'],
    answer: 'Leonardo da Vinci',
    explanation:
      'Leonardo da Vinci painted it in the early 1500s; it hangs in the Louvre in Paris.',
  },
  q037: {
    options: ['1789', '1799', '1815', '1776'],
    answer: '1789',
    explanation:
      'The Revolution began in 1789; the storming of the Bastille on 14 July is its best-known day.',
  },
  q038: {
    options: ['Yuri Gagarin', 'Neil Armstrong', 'Michael Collins', 'Buzz Aldrin'],
    answer: 'Neil Armstrong',
    explanation:
      'Neil Armstrong stepped onto the Moon in July 1969 on Apollo 11, followed by Buzz Aldrin.',
  },
  q039: {
    options: ['Roman Empire', 'Ottoman Empire', 'Mongol Empire', 'Persian Empire'],
    answer: 'Mongol Empire',
    explanation:
      'Genghis Khan united the Mongol tribes in 1206 and founded the Mongol Empire, later the largest contiguous land empire in history.',
  },
  q040: {
    options: ['Carthage', 'Troy', 'Athens', 'Pompeii'],
    answer: 'Pompeii',
    explanation:
      'The eruption of AD 79 buried Pompeii, and nearby Herculaneum, under ash and pumice.',
  },
  q041: {
    options: ['England', 'Scotland', 'Germany', 'France'],
    answer: 'England',
    explanation: 'King John agreed to the Magna Carta at Runnymede, England, in 1215.',
  },
  q042: {
    options: ['Louis Pasteur', 'Alexander Fleming', 'Marie Curie', 'Joseph Lister'],
    answer: 'Alexander Fleming',
    explanation:
      'In 1928 Alexander Fleming noticed that a Penicillium mold was killing the bacteria in his culture dish.',
  },
  q043: {
    options: ['Bell X-1', 'Spirit of St. Louis', 'Wright Flyer', 'Blériot XI'],
    answer: 'Wright Flyer',
    explanation:
      "The Wright brothers' Wright Flyer made the first sustained, controlled powered flights near Kitty Hawk in December 1903.",
  },

  // general knowledge
  q044: {
    options: ['8', '5', '6', '7'],
    answer: '7',
    explanation:
      'The standard rainbow has seven colors: red, orange, yellow, green, blue, indigo and violet.',
  },
  q045: {
    prompt: 'Counting native and second-language speakers together, which language is the most widely spoken?',
    options: ['English', 'Mandarin Chinese', 'Spanish', 'Hindi'],
    answer: 'English',
    explanation:
      'With second-language speakers counted, English has the most speakers; by native speakers alone, Mandarin Chinese leads.',
  },
  q046: {
    options: ['5', '6', '7', '8'],
    answer: '6',
    explanation: 'Hexa- means six: a hexagon has six sides and six angles.',
  },
  q047: {
    options: ['Badminton', 'Cricket', 'Tennis', 'Golf'],
    answer: 'Tennis',
    explanation:
      'Wimbledon, in London, is the oldest tennis tournament in the world, first held in 1877.',
  },
  q048: {
    options: ['Ringgit', 'Yuan', 'Won', 'Yen'],
    answer: 'Yen',
    explanation: "Japan's currency is the yen, written ¥.",
  },
  q049: {
    options: ['6', '8', '12', '4'],
    answer: '6',
    explanation: 'A standard guitar has six strings, usually tuned E, A, D, G, B, E.',
  },
  q050: {
    options: ['World Web Wide', 'World Wide Web', 'Wide World Web', 'Web World Wide'],
    answer: 'World Wide Web',
    explanation:
      'www stands for World Wide Web, the system of linked pages that Tim Berners-Lee invented.',
  },
  q051: {
    options: ['Queen', 'Rook', 'Bishop', 'Knight'],
    answer: 'Bishop',
    explanation:
      'A bishop moves only diagonally, so it stays on squares of one color; the queen moves diagonally and straight.',
  },
  q052: {
    options: ['Sperm whale', 'Giraffe', 'African elephant', 'Blue whale'],
    answer: 'Blue whale',
    explanation:
      'The blue whale, up to about 30 m long, is the largest animal known to have lived.',
  },
  q053: {
    prompt: 'By the count taught in most English-speaking countries, how many continents are there?',
    options: ['7', '8', '5', '6'],
    answer: '7',
    explanation:
      'By the count taught in most English-speaking countries there are seven: Africa, Antarctica, Asia, Australia, Europe, North America and South America.',
  },
  q054: {
    options: ['Rice paper', 'Seaweed', 'Banana leaves', 'Lettuce'],
    answer: 'Seaweed',
    explanation: 'Rolled sushi is traditionally wrapped in nori, thin sheets of dried seaweed.',
  },
  q055: {
    options: ['Green pepper', 'Tomato', 'Avocado', 'Lime'],
    answer: 'Avocado',
    explanation: 'Guacamole is mashed avocado, usually with lime juice, onion, chili and salt.',
  },
  q056: {
    options: ['B negative', 'A positive', 'AB positive', 'O negative'],
    answer: 'O negative',
    explanation:
      'O negative red cells carry no A, B or RhD antigens, so they can be given to patients of any blood type.',
  },
  q057: {
    options: ['5', '6', '7', '4'],
    answer: '5',
    explanation:
      'The Olympic symbol has five interlocking rings, in blue, yellow, black, green and red on a white field.',
  },
  q058: {
    options: ['Ampere', 'Ohm', 'Watt', 'Volt'],
    answer: 'Ohm',
    explanation: 'Resistance is measured in ohms (Ω), named after the physicist Georg Ohm.',
  },

  // word play
  q059: {
    options: ['Acronym', 'Anagram', 'Palindrome', 'Homonym'],
    answer: 'Palindrome',
    explanation: 'A palindrome, such as "level" or "racecar", reads the same in both directions.',
  },
  q060: {
    prompt: 'Which of these words can be typed using only the top row of a QWERTY keyboard?',
    options: ['Keyboard', 'Quarterly', 'Wristwatch', 'Typewriter'],
    answer: 'Typewriter',
    explanation:
      'Every letter of "typewriter" sits on the top row (Q to P); the others need letters from the rows below.',
  },
  q061: {
    prompt: 'Which word means both "to fasten" and "a flash of lightning"?',
    options: ['Bolt', 'Latch', 'Flash', 'Lamb'],
    answer: 'Bolt',
    explanation:
      'You bolt a door to fasten it, and a bolt of lightning is a flash; a latch only fastens, and a flash is not a fastening.',
  },
  q062: {
    options: ['Stolen', 'Silent', 'Lentil', 'Tennis'],
    answer: 'Silent',
    explanation:
      'The six letters of "listen" rearrange into "silent" (and also "enlist" and "tinsel").',
  },
  q063: {
    options: ['Brief', 'Quick', 'Short', 'Small'],
    answer: 'Short',
    explanation: 'Add "er" to "short" and it becomes "shorter".',
  },
  q064: {
    options: ['Education', 'Sequoia', 'Dialogue', 'Facetious'],
    answer: 'Facetious',
    explanation:
      '"Facetious" has a, e, i, o and u once each, in that order; "education" and "sequoia" have all five out of order.',
  },
  q065: {
    options: ['Homograph', 'Homophone', 'Synonym', 'Antonym'],
    answer: 'Homograph',
    explanation:
      'A homograph is spelled like another word but means something else, such as "bat" the animal and "bat" the club.',
  },
  q066: {
    options: ['Mississippi', 'Bookkeeper', 'Committee', 'Balloon'],
    answer: 'Bookkeeper',
    explanation: '"Bookkeeper" has oo, kk and ee one after another.',
  },
  q067: {
    options: ['Fire', 'Green', 'Farm', 'Home'],
    answer: 'Farm',
    explanation:
      'Farm gives "farmhouse", "farmwork" and "farmwife"; home, fire and green fit only one or two of them.',
  },
  q068: {
    options: ['Jot', 'Umlaut', 'Caret', 'Tittle'],
    answer: 'Tittle',
    explanation: 'The small dot over a lower-case "i" or "j" is called a tittle.',
  },
  q069: {
    options: [
      'Hippopotomonstrosesquippedaliophobia', 'Logophobia', 'Verbophobia', 'Claustrophobia',
    ],
    answer: 'Hippopotomonstrosesquippedaliophobia',
    explanation:
      'The irony is that the word for fear of long words is itself extremely long; logophobia and verbophobia are fears of words in general, claustrophobia of closed spaces.',
  },
  q070: {
    prompt: 'Which of these words ends in "-mt"?',
    options: ['Prompt', 'Dreamt', 'Attempt', 'Exempt'],
    answer: 'Dreamt',
    explanation:
      '"Dreamt" ends in "mt"; the others end in "pt". Apart from words built on it, such as "undreamt", it is the only common English word that does.',
  },
  q071: {
    options: ['Wood', 'Line', 'Ball', 'Ware'],
    answer: 'Ball',
    explanation: 'Ball gives "fireball", "baseball" and "softball".',
  },

  // logic
  q072: {
    options: ['"I am."', '"Sit down."', '"Help me."', '"Go."'],
    answer: '"Go."',
    explanation: '"Go" is a complete imperative sentence with an implied subject (you), and the only one-word sentence here.',
  },
  q073: {
    options: ['30', '32', '36', '28'],
    answer: '30',
    explanation:
      'The gaps grow by two (4, 6, 8, then 10), so 20 + 10 = 30; each term is n × (n + 1).',
  },
  q074: {
    options: ['Cannot be determined', 'Yes', 'No', 'Only some'],
    answer: 'Yes',
    explanation:
      'Every Bloop is a Razzie and every Razzie is a Lazzie, so every Bloop is a Lazzie.',
  },
  q075: {
    options: ['0', '8', '9', '17'],
    answer: '9',
    explanation: '"All but 9 die" means that 9 survive.',
  },
  q076: {
    options: ['13', '8', '9', '11'],
    answer: '11',
    explanation: '8, 9 and 10 have divisors other than 1 and themselves; 11 is the next prime.',
  },
  q077: {
    options: ['Ocean', 'Country', 'City', 'Animal'],
    answer: 'Ocean',
    explanation: 'The letters rearrange into "PACIFIC", the name of an ocean.',
  },
  q078: {
    options: ['As often as you like', 'Once', 'Four times', 'Five times'],
    answer: 'Once',
    explanation:
      'Read literally: after the first subtraction you are subtracting from 20, not 25, so you can subtract 5 from 25 only once.',
  },
  q079: {
    options: ['1', '5', '3', '4'],
    answer: '3',
    explanation:
      'Read with the usual order of operations, "half of 2" comes first: 1 + 2 = 3.',
  },
  q080: {
    options: ['14', '11', '12', '13'],
    answer: '13',
    explanation: 'Each number is the sum of the two before it: 5 + 8 = 13.',
  },
  q081: {
    options: ['$0.05', '$0.10', '$0.15', '$0.01'],
    answer: '$0.05',
    explanation:
      'A $0.05 ball and a $1.05 bat make $1.10; a $0.10 ball would need a $1.10 bat, $1.20 in all.',
  },
  q082: {
    options: ['The bricks', 'They weigh the same', 'It depends on the weather', 'The feathers'],
    answer: 'They weigh the same',
    explanation: 'A pound is a pound: each weighs exactly one pound.',
  },
  q083: {
    options: ['3', '11', '14', '23'],
    answer: '14',
    explanation:
      '14 is the only number in the list that is not prime (it is 2 × 7), and the only even one.',
  },
  q084: {
    options: ['3', '5', '1', '2'],
    answer: '2',
    explanation: 'You took 2 apples, so you have 2; one is left where they were.',
  },
  q085: {
    options: ['A coin', 'A snake', 'A fish', 'A tadpole'],
    answer: 'A coin',
    explanation: 'A coin has a heads side and a tails side but no body.',
  },
  q086: {
    options: ['N', 'J', 'A', 'S'],
    answer: 'J',
    explanation: 'They are the initials of the months from January to June, so July comes next.',
  },

  // pop culture
  q087: {
    options: ['Latveria', 'Sokovia', 'Wakanda', 'Genovia'],
    answer: 'Wakanda',
    explanation:
      "Black Panther, T'Challa, is the king of Wakanda, a fictional African nation in Marvel's stories.",
  },
  q088: {
    options: ['Brakebills', 'Unseen University', 'Nevermore Academy', 'Hogwarts'],
    answer: 'Hogwarts',
    explanation: 'Harry studies at Hogwarts School of Witchcraft and Wizardry, in Scotland.',
  },
  q089: {
    options: ['Queen', 'Led Zeppelin', 'The Rolling Stones', 'The Beatles'],
    answer: 'Queen',
    explanation: 'Queen released "Bohemian Rhapsody" in 1975; Freddie Mercury wrote it.',
  },
  q090: {
    options: ['Mordor', 'The Shire', 'Rivendell', 'Gondor'],
    answer: 'The Shire',
    explanation: 'Frodo Baggins lives at Bag End in Hobbiton, a village of the Shire.',
  },
  q091: {
    options: ['Pac-Man', 'Sonic', 'Mario', 'Link'],
    answer: 'Mario',
    explanation: 'Mario collects coins on his way to rescue Princess Peach from Bowser.',
  },
  q092: {
    options: ['Shark Tale', 'The Little Mermaid', 'Moana', 'Finding Nemo'],
    answer: 'Finding Nemo',
    explanation:
      'In Pixar\'s "Finding Nemo" (2003), the clownfish Marlin crosses the ocean to find his son Nemo.',
  },
  q093: {
    options: ['Breaking Bad', 'The Wire', 'Ozark', 'Narcos'],
    answer: 'Breaking Bad',
    explanation:
      'In "Breaking Bad", chemistry teacher Walter White becomes a methamphetamine maker and dealer.',
  },
  q094: {
    options: ['Reddit', 'Twitter (now X)', 'Facebook', 'Instagram'],
    answer: 'Twitter (now X)',
    explanation:
      'Twitter, renamed X in 2023, became known for its 280-character limit after raising it from 140 in 2017.',
  },
  q095: {
    options: ['Ridley Scott', 'George Lucas', 'Steven Spielberg', 'James Cameron'],
    answer: 'Steven Spielberg',
    explanation:
      'Steven Spielberg directed "Jurassic Park" (1993), based on Michael Crichton\'s novel.',
  },
  q096: {
    options: ['Phaser', 'Bowcaster', 'Blaster', 'Lightsaber'],
    answer: 'Lightsaber',
    explanation:
      'The lightsaber, a sword with a glowing energy blade, is the traditional weapon of the Jedi.',
  },
  q097: {
    options: ['Netflix', 'HBO Max', 'Amazon Prime Video', 'Hulu'],
    answer: 'Netflix',
    explanation: '"Stranger Things" is a Netflix original series, first released in 2016.',
  },
  q098: {
    options: ['Super Mario Bros.', 'Minecraft', 'Grand Theft Auto V', 'Wii Sports'],
    answer: 'Minecraft',
    explanation:
      'Counted as copies of one game sold across all platforms, Minecraft is the best-seller, with more than 300 million.',
  },
  q099: {
    options: ['Iron Man', 'Superman', 'Batman', 'Daredevil'],
    answer: 'Batman',
    explanation:
      '"The Dark Knight" is a long-standing nickname of Batman, the masked identity of Bruce Wayne.',
  },
  q100: {
    prompt: 'In "The Iron Giant", what is the name of the boy who befriends the robot?',
    options: ['Dean', 'Kent', 'Elliott', 'Hogarth'],
    answer: 'Hogarth',
    explanation:
      'Hogarth Hughes finds and hides the giant; Dean is the scrap artist who helps him, Kent the government agent, and Elliott the boy of "E.T.".',
  },
};
